// orvo-publish: keys and service folders for the web bundle service, and signed program
// packages with the update endpoint's JSON.
//
//   orvo-publish keygen <private-key-file>
//   orvo-publish publish <web-build-folder> <out-folder> --key <private-key-file>
//                --commit <sha> [--built-at <ms>] [--min-shell <x.y.z>] [--quiet]
//   orvo-publish verify <out-folder> --public-key <base64>
//   orvo-publish update-keygen <secret-key-file>
//   orvo-publish update-sign <package> --key <secret-key-file> --version <x.y.z> --url <url>
//                [--platform <target-arch[-kind]>] [--notes <text>] [--pub-date <rfc3339>]
//                [--json <endpoint-json-file>]
//
// Options take their value as the next argument or after "=" (--key=k.pem); "--" ends
// the options. Every command answers --help.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/strict_json.h"
#include "bundle_publisher.h"
#include "framework/plugins/semver.h"
#include "framework/plugins/update_reply.h"
#include "platform/machine.h"
#include "terminal.h"
#include "update_publisher.h"
#include "webota/files.h"

namespace {

// Each command's help text, printed on --help and after a usage error; usage() joins all five for
// the top-level help.
constexpr char kKeygenUsage[] =
    "usage: orvo-publish keygen <private-key-file>\n"
    "  Writes a new Ed25519 private key (PEM, mode 0600; never replaces a file) and\n"
    "  prints its public key (44 characters of Base64, the build's BUNDLE_SIGNING_KEY).\n";
constexpr char kPublishUsage[] =
    "usage: orvo-publish publish <web-build-folder> <out-folder> --key <private-key-file>\n"
    "                            --commit <sha> [--built-at <ms>] [--min-shell <x.y.z>] [--quiet]\n"
    "  Writes f/<sha256><suffix> for every file, then manifest.sig, then manifest.json,\n"
    "  each under a temporary name renamed into place. --built-at defaults to \"builtAt\"\n"
    "  of the folder's version.json, --min-shell to 0.0.0. The out folder must lie\n"
    "  outside the web build folder. --quiet prints no progress.\n";
constexpr char kVerifyUsage[] =
    "usage: orvo-publish verify <out-folder> --public-key <base64>\n"
    "  Checks the signature, the manifest and every file under f/.\n";
constexpr char kUpdateKeygenUsage[] =
    "usage: orvo-publish update-keygen <secret-key-file>\n"
    "  Writes a new minisign secret key for program updates (unencrypted PEM, mode 0600;\n"
    "  never replaces a file; keep it out of every repository) and prints its public key\n"
    "  (152 characters of Base64, the build's ORVO_UPDATER_PUBKEY). The secret is never printed.\n";
constexpr char kUpdateSignUsage[] =
    "usage: orvo-publish update-sign <package> --key <secret-key-file> --version <x.y.z> --url <url>\n"
    "                                [--platform <target-arch[-kind]>] [--notes <text>] [--pub-date <rfc3339>]\n"
    "                                [--json <endpoint-json-file>]\n"
    "  Writes <package>.sig (minisign, over the package's BLAKE2b-512 hash) and the update\n"
    "  endpoint's JSON for the platform (default linux-<this machine>-<kind from the file name>) to\n"
    "  --json (default <package>.json), keeping the file's other platforms of that version.\n"
    "  --pub-date defaults to now.\n";

std::string usage() {
  return std::string("usage: orvo-publish <command> [arguments]; orvo-publish <command> --help for more\n\n") +
         kKeygenUsage + "\n" + kPublishUsage + "\n" + kVerifyUsage + "\n" + kUpdateKeygenUsage + "\n" +
         kUpdateSignUsage;
}

// Usage errors exit with 2 and repeat the relevant help text; failed() is for errors after the
// arguments were accepted and exits with 1.
int usage_error(const std::string& message, const std::string& text) {
  std::cerr << "orvo-publish: " << message << "\n\n" << text;
  return 2;
}

int failed(const std::string& message) {
  std::cerr << "orvo-publish: " << message << "\n";
  return 1;
}

// Arguments after the command, as parse() splits them; an option's presence is tested with count()
// because flags carry an empty value.
struct Args {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // flags map to ""
  bool help = false;
};

bool listed(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Reads the option argv[i] ("--name", "--name=value", "--name value"; `i` moves past a
// value taken from the next argument) into `out`; fails on unknown and repeated names.
bool parse_option(int argc, char** argv, int& i, const std::vector<std::string>& names,
                  const std::vector<std::string>& flags, Args& out, std::string& error) {
  // `error = ..., false` assigns the message and returns false through the comma operator. A
  // single-dash word such as "-x" reaches here and is refused, since parse() keeps only "-", "-h"
  // and non-dash words for itself.
  std::string a = argv[i];
  if (a.rfind("--", 0) != 0)
    return error = "unknown option " + a + " (write a file name beginning with - as ./" + a + ")", false;
  std::string name = a.substr(2), value;
  bool has_value = false;
  // "--key=k.pem" splits into name "key" and value "k.pem"; "--key=" gives an empty value that
  // still counts as given.
  if (auto eq = name.find('='); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
    has_value = true;
  }
  if (listed(flags, name)) {
    if (has_value) return error = "--" + name + " takes no value", false;
  } else if (listed(names, name)) {
    if (!has_value) {
      if (i + 1 >= argc) return error = "--" + name + " needs a value", false;
      // The next argument is taken as the value whatever it looks like, so "--notes --quiet" sets
      // notes to "--quiet", and `i` steps over it so parse() does not read it again.
      value = argv[++i];
    }
  } else {
    return error = "unknown option --" + name, false;
  }
  // Repeats are refused rather than letting the last one win, whichever form each occurrence used,
  // e.g. "--key=a --key b".
  if (out.options.count(name)) return error = "--" + name + " is given twice", false;
  out.options[name] = value;
  return true;
}

// Splits the arguments after the command into positionals and options: "--name value",
// "--name=value", the flags in `flags`, and --help / -h. Fails on unknown names.
bool parse(int argc, char** argv, const std::vector<std::string>& names, const std::vector<std::string>& flags,
           Args& out, std::string& error) {
  bool options_end = false;
  // Index 0 is the program and 1 the command, so scanning starts at 2. Trace: "publish web out
  // --key=k.pem --commit abc" gives positionals web and out and options key=k.pem and commit=abc,
  // with `i` moved from 5 to 6 to take abc.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    // "-" and the empty string are positionals, not options; after "--" every word is one, even
    // "--help".
    if (options_end || a == "-" || a.empty() || a[0] != '-') {
      out.positional.push_back(a);
    } else if (a == "--") {
      options_end = true;
    } else if (a == "--help" || a == "-h") {
      out.help = true;
    } else if (!parse_option(argc, argv, i, names, flags, out, error)) {
      return false;
    }
  }
  return true;
}

int keygen(int argc, char** argv) {
  Args args;
  std::string error;
  // No option names are allowed, so anything but --help or -h is an unknown option.
  if (!parse(argc, argv, {}, {}, args, error)) return usage_error(error, kKeygenUsage);
  if (args.help) return std::cout << kKeygenUsage, 0;
  if (args.positional.size() != 1) return usage_error("keygen takes one argument, the private key file", kKeygenUsage);
  auto pub = orvo::publish::keygen(args.positional[0]);
  if (!pub) return failed(pub.error());
  std::cout << *pub << "\n";
  return 0;
}

// Progress on the standard error stream: on a terminal one line redrawn in place, else a
// plain line every 200 files and at the end.
void show_progress(std::size_t done, std::size_t total) {
  // Decided once, on the first call, and kept for the whole run.
  static const bool terminal = orvo::tools::stderr_is_terminal();
  if (terminal) {
    // The carriage return redraws the same line and the ANSI erase-to-end-of-line sequence clears
    // what a longer earlier line left; the newline is added only when done equals total.
    std::cerr << "\rhashed " << done << "/" << total << " files\x1b[K" << (done == total ? "\n" : "") << std::flush;
  } else if (done % 200 == 0 || done == total) {
    std::cerr << "hashed " << done << "/" << total << " files\n";
  }
}

int publish(int argc, char** argv) {
  Args args;
  std::string error;
  if (!parse(argc, argv, {"key", "commit", "built-at", "min-shell"}, {"quiet"}, args, error))
    return usage_error(error, kPublishUsage);
  if (args.help) return std::cout << kPublishUsage, 0;
  auto& opt = args.options;
  if (args.positional.size() != 2)
    return usage_error("publish takes a web build folder and an out folder", kPublishUsage);
  if (!opt.count("key")) return usage_error("publish needs --key", kPublishUsage);
  if (!opt.count("commit")) return usage_error("publish needs --commit", kPublishUsage);

  orvo::publish::PublishOptions o;
  o.web_dir = args.positional[0];
  o.out_dir = args.positional[1];
  // operator[] on the option map is used only after count() has confirmed the key, so it never
  // inserts an empty entry.
  o.key_file = opt["key"];
  o.commit = opt["commit"];
  if (opt.count("built-at")) {
    const std::string& s = opt["built-at"];
    std::uint64_t v = 0;
    // from_chars into an unsigned type accepts no sign, so "-5" and "+5" fail, "12x" fails the end
    // check, and a value above 2^64-1 fails with result_out_of_range; the empty test makes
    // "--built-at=" an error too.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty())
      return usage_error("--built-at must be a non-negative integer, not " + s, kPublishUsage);
    o.built_at = v;
  }
  if (opt.count("min-shell")) {
    o.min_shell = opt["min-shell"];
    if (!orvo::publish::valid_min_shell(o.min_shell))
      return usage_error(
          "--min-shell must be three numbers separated by dots, such as 1.2.0, not \"" + o.min_shell + "\"",
          kPublishUsage);
  }
  // Without --quiet the publisher is handed show_progress as its callback; with it, o.progress is
  // left unset here.
  if (!opt.count("quiet")) o.progress = show_progress;

  auto r = orvo::publish::publish(o);
  if (!r) return failed(r.error());
  // The result's id, file count and byte total make the summary line; verify prints the same
  // fields after "ok".
  std::cout << "published " << r->id << ": " << r->manifest.files.size() << " files, " << r->bytes << " bytes\n";
  return 0;
}

int verify(int argc, char** argv) {
  Args args;
  std::string error;
  if (!parse(argc, argv, {"public-key"}, {}, args, error)) return usage_error(error, kVerifyUsage);
  if (args.help) return std::cout << kVerifyUsage, 0;
  if (args.positional.size() != 1) return usage_error("verify takes one out folder", kVerifyUsage);
  if (!args.options.count("public-key")) return usage_error("verify needs --public-key", kVerifyUsage);
  auto r = orvo::publish::verify(args.positional[0], args.options["public-key"]);
  if (!r) return failed(r.error());
  std::cout << "ok " << r->id << ": " << r->manifest.files.size() << " files, " << r->bytes << " bytes\n";
  return 0;
}

int update_keygen(int argc, char** argv) {
  Args args;
  std::string error;
  if (!parse(argc, argv, {}, {}, args, error)) return usage_error(error, kUpdateKeygenUsage);
  if (args.help) return std::cout << kUpdateKeygenUsage, 0;
  if (args.positional.size() != 1)
    return usage_error("update-keygen takes one argument, the secret key file", kUpdateKeygenUsage);
  auto pub = orvo::publish::update_keygen(args.positional[0]);
  if (!pub) return failed(pub.error());
  std::cout << *pub << "\n";
  return 0;
}

// UTC time to the second with a literal Z, in the form YYYY-MM-DDTHH:MM:SSZ; its 20 characters
// plus terminator fit the 32-byte buffer.
std::string now_rfc3339() {
  std::time_t t = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return text;
}

// Picks the package kind from the file suffix, case-sensitively: "x.deb" gives deb, "x.rpm" rpm,
// and any other name, "x.DEB" included, tar.
std::string kind_of(const std::string& package) {
  if (package.ends_with(".deb")) return "deb";
  if (package.ends_with(".rpm")) return "rpm";
  return "tar";
}

int update_sign(int argc, char** argv) {
  Args args;
  std::string error;
  if (!parse(argc, argv, {"key", "version", "url", "platform", "notes", "pub-date", "json"}, {}, args, error))
    return usage_error(error, kUpdateSignUsage);
  if (args.help) return std::cout << kUpdateSignUsage, 0;
  auto& pos = args.positional;
  auto& opt = args.options;
  if (pos.size() != 1) return usage_error("update-sign takes one package file", kUpdateSignUsage);
  // key, version and url are required; the first missing one is reported.
  for (const char* needed : {"key", "version", "url"})
    if (!opt.count(needed)) return usage_error(std::string("update-sign needs --") + needed, kUpdateSignUsage);
  orvo::publish::UpdateEntry entry;
  entry.version = opt["version"];
  // All arguments are validated before the key is used, so a bad --version or --pub-date stops the
  // command before sign_update_file runs.
  if (!fw::parse_semver(entry.version))
    return usage_error("--version must be a semantic version, not " + entry.version, kUpdateSignUsage);
  entry.url = opt["url"];
  entry.notes = opt.count("notes") ? opt["notes"] : "";
  // Without --pub-date the current time is used, and it then passes the same RFC 3339 check.
  entry.pub_date = opt.count("pub-date") ? opt["pub-date"] : now_rfc3339();
  if (!fw::updater::is_rfc3339(entry.pub_date))
    return usage_error("--pub-date must be an RFC 3339 date, not " + entry.pub_date, kUpdateSignUsage);
  // The default platform is <os_target>-<machine_arch>-<kind>, with the kind taken by kind_of from
  // the package name.
  entry.platform = opt.count("platform")
                       ? opt["platform"]
                       : platform::os_target() + "-" + platform::machine_arch() + "-" + kind_of(pos[0]);

  // Signing precedes reading the endpoint JSON, so a JSON file that fails to parse stops the
  // command only after sign_update_file has run.
  auto sig = orvo::publish::sign_update_file(opt["key"], pos[0]);
  if (!sig) return failed(sig.error());
  entry.signature = *sig;
  // The JSON goes next to the package as <package>.json unless --json names another file.
  const std::string json_file = opt.count("json") ? opt["json"] : pos[0] + ".json";
  std::optional<nlohmann::json> existing;
  // When read_file yields nothing, as for a file that does not exist yet, `existing` stays empty.
  if (auto text = orvo::read_file(json_file)) {
    auto doc = fw::read_json(*text, {.byte_order_mark = true});
    if (!doc) return failed(json_file + " is not JSON: " + doc.error().text);
    // The old document is passed on only when its "version" equals the new one; a document for
    // another version is not, so update_json gets no earlier platforms to keep.
    if (doc->value("version", "") == entry.version) existing = std::move(*doc);
  }
  auto doc = orvo::publish::update_json(entry, existing);
  if (!doc) return failed(doc.error());
  // The file is truncated and rewritten in place; closing before testing the stream makes a failed
  // open, write or final flush all show up as an error.
  std::ofstream out(json_file, std::ios::trunc);
  out << doc->dump(2) << "\n";
  out.close();
  if (!out) return failed("cannot write " + json_file);
  std::cout << "signed " << pos[0] << " (" << pos[0] << ".sig), endpoint JSON for " << entry.platform << " in "
            << json_file << "\n";
  return 0;
}

}  // namespace

// Dispatches on argv[1] and hands the whole argv to the command, whose parse() skips the first two
// words. Exit codes: 0 success, 1 failure, 2 usage error.
int main(int argc, char** argv) {
  if (argc < 2) return usage_error("no command", usage());
  std::string command = argv[1];
  if (command == "keygen") return keygen(argc, argv);
  if (command == "publish") return publish(argc, argv);
  if (command == "verify") return verify(argc, argv);
  if (command == "update-keygen") return update_keygen(argc, argv);
  if (command == "update-sign") return update_sign(argc, argv);
  // Help words are recognised only as the command itself; "orvo-publish foo --help" is an unknown
  // command.
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << usage();
    return 0;
  }
  return usage_error("unknown command " + command, usage());
}
