// The shell's seventeen commands and the inputs the console offers for each.
// Argument kinds: "text" is always sent; "optional" is sent unless empty; "uint" is sent as
// a number when it reads as one, left out when empty, and otherwise sent as typed so that the
// shell's own argument error shows. "net" and "save" commands have forms of their own.

const email = { key: "email", kind: "text", value: "owner@example.com" };
const reason = { key: "reason", kind: "text", value: "open the admin area" };

export const COMMANDS = [
  { name: "web_status", about: "bundle state of the shell" },
  { name: "web_update_check", about: "check for and stage a new web bundle" },
  { name: "web_apply", about: "launch a staged bundle on trial", reloadOnTrue: true },
  { name: "web_ready", about: "report the page's start with its generation", args: [{ key: "gen", kind: "uint", value: "" }] },
  { name: "web_log", about: "tail of the journal", args: [{ key: "lines", kind: "uint", value: "30" }] },
  {
    name: "web_note",
    about: "add a page event to the journal",
    args: [{ key: "ev", kind: "text", value: "console" }, { key: "detail", kind: "optional", value: "" }],
  },
  { name: "net_fetch", about: "HTTP request through the network bridge", form: "net" },
  { name: "save_file", about: "save bytes as a file", form: "save" },
  { name: "print_page", about: "open the print dialog" },
  { name: "can_verify_owner", about: "is owner verification available" },
  { name: "verify_owner", about: "ask the device owner to confirm", args: [reason] },
  { name: "sa_key_status", about: "is there a device key", args: [email] },
  { name: "sa_key_create", about: "create a device key", args: [email, reason] },
  {
    name: "sa_key_sign",
    about: "sign a challenge with the device key",
    args: [email, { key: "challenge", kind: "text", value: "challenge-1" }, reason],
  },
  { name: "sa_key_delete", about: "delete the device key", args: [email] },
  { name: "google_desktop_ready", about: "is desktop Google sign-in offered" },
  { name: "google_desktop_sign_in", about: "sign in with Google in the browser" },
];

export const SAVE_MODES = ["download", "preview", "selftest"];

// The named arguments of a command from the texts of its inputs.
export function commandArgs(command, valueOf) {
  const payload = {};
  for (const arg of command.args ?? []) {
    const text = valueOf(arg.key);
    if (arg.kind === "text") {
      payload[arg.key] = text;
    } else if (text.trim() !== "") {
      payload[arg.key] = arg.kind === "uint" && /^\s*-?\d+(\.\d+)?([eE][+-]?\d+)?\s*$/.test(text) ? Number(text) : text;
    }
  }
  return payload;
}
