// The framework card: a few calls of each core command group, run in order, each result
// shown as {ok, value} or {ok: false, error}.

const TINY_RGBA = [255, 0, 0, 255, 0, 128, 255, 255];

// Each probe returns the list of [key, args] it calls; a later call may use an earlier
// result (`r` holds the values by index).
export const GROUPS = {
  app: () => [["plugin:app|name"], ["plugin:app|version"], ["plugin:app|fw_version"], ["plugin:app|bundle_type"]],
  event: () => [["plugin:event|emit", { event: "console-ping", payload: { at: Date.now() } }]],
  image: (r) => [
    ["plugin:image|new", { rgba: TINY_RGBA, width: 2, height: 1 }],
    ["plugin:image|size", () => ({ rid: r[0] })],
    ["plugin:resources|close", () => ({ rid: r[0] })],
  ],
  menu: (r) => [
    ["plugin:menu|new", { kind: "item", id: "console-hello", text: "Hello from the console" }],
    ["plugin:menu|new", () => ({ kind: "menu", items: [r[0].rid] })],
    ["plugin:menu|popup", () => ({ rid: r[1].rid })],
  ],
  path: () => [
    ["plugin:path|resolve_directory", { directory: "app_data" }],
    ["plugin:path|join", { paths: ["/a", "b", "../c"] }],
    ["plugin:path|extname", { path: "report.pdf" }],
  ],
  tray: () => [["plugin:tray|new", { id: `console-${Date.now()}`, tooltip: "ORVO console" }]],
  webview: () => [["plugin:webview|get_all_webviews"], ["plugin:webview|webview_size"]],
  window: () => [
    ["plugin:window|title"], ["plugin:window|inner_size"], ["plugin:window|is_maximized"],
    ["plugin:window|current_monitor"], ["plugin:window|theme"],
  ],
};

// Runs one group's probe through `invoke`; resolves to [{key, ok, value | error}].
export async function runGroup(name, invoke) {
  const values = [];
  const out = [];
  for (const [key, args] of GROUPS[name](values)) {
    try {
      const value = await invoke(key, typeof args === "function" ? args() : args ?? {});
      values.push(value);
      out.push({ key, ok: true, value });
    } catch (error) {
      values.push(undefined);
      out.push({ key, ok: false, error: String(error) });
    }
  }
  return out;
}
