// The page's side of the shell's protocols: the start-up report of a bundle generation,
// staged bundles applied once the user is idle, and printing through the shell.

import { invoke, listen } from "./orvo.js";

export const STAGED_EVENT = "orvo-web-staged";

const INPUT_EVENTS = ["pointerdown", "pointermove", "keydown", "wheel", "touchstart", "input", "scroll"];

// Asks the shell for the page's generation and reports with it that the page has started,
// so that a bundle on trial is confirmed. Resolves with {ok, gen, value | error}.
export async function reportReady() {
  let gen;
  try {
    gen = (await invoke("web_status")).gen;
  } catch (text) {
    return { ok: false, error: `web_status failed: ${text}` };
  }
  try {
    return { ok: true, gen, value: await invoke("web_ready", { gen }) };
  } catch (text) {
    return { ok: false, gen, error: text };
  }
}

// Listens for staged bundles. After one is announced, "web_apply" is called as soon as no
// input has come for `idleMs`; the page reloads when the shell answers true.
// `onEvent(record)` sees every event, `onApply(result)` every apply, `onState(text)` the
// waiting state.
export function watchStagedBundles({ idleMs, onEvent, onApply, onState, reload = () => location.reload() }) {
  let lastInput = Date.now();
  let pending = false;
  let timer = null;

  for (const type of INPUT_EVENTS) {
    window.addEventListener(type, () => { lastInput = Date.now(); }, { capture: true, passive: true });
  }

  function schedule() {
    clearTimeout(timer);
    timer = setTimeout(tick, Math.max(0, lastInput + idleMs - Date.now()));
  }

  async function tick() {
    if (Date.now() - lastInput < idleMs) {
      schedule();
      return;
    }
    pending = false;
    onState?.("applying the staged bundle");
    let result;
    try {
      result = { ok: true, value: await invoke("web_apply") };
    } catch (text) {
      result = { ok: false, error: text };
    }
    onApply?.(result);
    if (result.ok && result.value === true) {
      onState?.("applied; reloading");
      reload();
    } else {
      onState?.(result.ok ? "nothing to apply" : "apply failed");
    }
  }

  return listen(STAGED_EVENT, (payload) => {
    onEvent?.({ event: STAGED_EVENT, payload, at: Date.now() });
    if (pending) return;
    pending = true;
    onState?.("bundle staged; waiting until the user is idle");
    schedule();
  });
}

// Routes the page's print function to the shell, which opens the web view's print dialog.
export function routePrintToShell(onResult) {
  window.print = () => {
    invoke("print_page").then(
      (value) => onResult?.({ ok: true, value }),
      (text) => onResult?.({ ok: false, error: text }),
    );
  };
}
