// orvo-publish: keys and service folders for the web bundle service, and signed program
// packages with the update endpoint's JSON.
//
//   orvo-publish keygen <private-key-file>
//   orvo-publish publish <web-build-folder> <out-folder> --key <private-key-file>
//                --commit <sha> [--built-at <ms>] [--min-shell <x.y.z>]
//   orvo-publish verify <out-folder> --public-key <base64>
//   orvo-publish update-keygen <secret-key-file>
//   orvo-publish update-sign <package> --key <secret-key-file> --version <x.y.z> --url <url>
//                [--platform <target-arch[-kind]>] [--notes <text>] [--pub-date <rfc3339>]
//                [--json <endpoint-json-file>]
#include <charconv>
#include <ctime>
#include <fstream>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bundle_publisher.h"
#include "framework/semver.h"
#include "framework/update_reply.h"
#include "platform/machine.h"
#include "update_publisher.h"
#include "webota/files.h"

namespace {

constexpr char kUsage[] =
    "usage:\n"
    "  orvo-publish keygen <private-key-file>\n"
    "      Writes a new Ed25519 private key (PEM, mode 0600; never replaces a file) and\n"
    "      prints its public key (44 characters of Base64, the build's BUNDLE_SIGNING_KEY).\n"
    "  orvo-publish publish <web-build-folder> <out-folder> --key <private-key-file>\n"
    "               --commit <sha> [--built-at <ms>] [--min-shell <x.y.z>]\n"
    "      Writes manifest.json, manifest.sig and f/<sha256><suffix> for every file.\n"
    "      --built-at defaults to \"builtAt\" of the folder's version.json; --min-shell to 0.0.0.\n"
    "  orvo-publish verify <out-folder> --public-key <base64>\n"
    "      Checks the signature, the manifest and every file under f/.\n"
    "  orvo-publish update-keygen <secret-key-file>\n"
    "      Writes a new minisign secret key for program updates (unencrypted PEM, mode 0600;\n"
    "      never replaces a file; keep it out of every repository) and prints its public key\n"
    "      (152 characters of Base64, the build's ORVO_UPDATER_PUBKEY). The secret is never printed.\n"
    "  orvo-publish update-sign <package> --key <secret-key-file> --version <x.y.z> --url <url>\n"
    "               [--platform <target-arch[-kind]>] [--notes <text>] [--pub-date <rfc3339>]\n"
    "               [--json <endpoint-json-file>]\n"
    "      Writes <package>.sig (minisign, over the package's BLAKE2b-512 hash) and the update\n"
    "      endpoint's JSON for the platform (default linux-<this machine>-<kind from the file name>) to\n"
    "      --json (default <package>.json), keeping the file's other platforms of that version.\n"
    "      --pub-date defaults to now.\n";

int usage_error(const std::string& message) {
  std::cerr << "orvo-publish: " << message << "\n\n" << kUsage;
  return 2;
}

int failed(const std::string& message) {
  std::cerr << "orvo-publish: " << message << "\n";
  return 1;
}

// Splits arguments into positionals and "--name value" options of the allowed names.
bool parse(int argc, char** argv, int first, const std::vector<std::string>& names,
           std::vector<std::string>& positional, std::map<std::string, std::string>& options, std::string& error) {
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) != 0) {
      positional.push_back(a);
      continue;
    }
    std::string name = a.substr(2);
    bool known = false;
    for (const auto& n : names) known = known || n == name;
    if (!known) return error = "unknown option " + a, false;
    if (i + 1 >= argc) return error = a + " needs a value", false;
    if (options.count(name)) return error = a + " is given twice", false;
    options[name] = argv[++i];
  }
  return true;
}

int keygen(int argc, char** argv) {
  if (argc != 3) return usage_error("keygen takes one argument, the private key file");
  auto pub = orvo::publish::keygen(argv[2]);
  if (!pub) return failed(pub.error());
  std::cout << *pub << "\n";
  return 0;
}

int publish(int argc, char** argv) {
  std::vector<std::string> pos;
  std::map<std::string, std::string> opt;
  std::string error;
  if (!parse(argc, argv, 2, {"key", "commit", "built-at", "min-shell"}, pos, opt, error)) return usage_error(error);
  if (pos.size() != 2) return usage_error("publish takes a web build folder and an out folder");
  if (!opt.count("key")) return usage_error("publish needs --key");
  if (!opt.count("commit")) return usage_error("publish needs --commit");

  orvo::publish::PublishOptions o;
  o.web_dir = pos[0];
  o.out_dir = pos[1];
  o.key_file = opt["key"];
  o.commit = opt["commit"];
  if (opt.count("built-at")) {
    const std::string& s = opt["built-at"];
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty())
      return usage_error("--built-at must be a non-negative integer, not " + s);
    o.built_at = v;
  }
  if (opt.count("min-shell")) o.min_shell = opt["min-shell"];
  o.progress = [](std::size_t done, std::size_t total) { std::cerr << "hashed " << done << "/" << total << " files\n"; };

  auto r = orvo::publish::publish(o);
  if (!r) return failed(r.error());
  std::cout << "published " << r->id << ": " << r->manifest.files.size() << " files, " << r->bytes << " bytes\n";
  return 0;
}

int verify(int argc, char** argv) {
  std::vector<std::string> pos;
  std::map<std::string, std::string> opt;
  std::string error;
  if (!parse(argc, argv, 2, {"public-key"}, pos, opt, error)) return usage_error(error);
  if (pos.size() != 1) return usage_error("verify takes one out folder");
  if (!opt.count("public-key")) return usage_error("verify needs --public-key");
  auto r = orvo::publish::verify(pos[0], opt["public-key"]);
  if (!r) return failed(r.error());
  std::cout << "ok " << r->id << ": " << r->manifest.files.size() << " files, " << r->bytes << " bytes\n";
  return 0;
}

int update_keygen(int argc, char** argv) {
  if (argc != 3) return usage_error("update-keygen takes one argument, the secret key file");
  auto pub = orvo::publish::update_keygen(argv[2]);
  if (!pub) return failed(pub.error());
  std::cout << *pub << "\n";
  return 0;
}

std::string now_rfc3339() {
  std::time_t t = std::time(nullptr);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return text;
}

std::string kind_of(const std::string& package) {
  if (package.ends_with(".deb")) return "deb";
  if (package.ends_with(".rpm")) return "rpm";
  return "tar";
}

int update_sign(int argc, char** argv) {
  std::vector<std::string> pos;
  std::map<std::string, std::string> opt;
  std::string error;
  if (!parse(argc, argv, 2, {"key", "version", "url", "platform", "notes", "pub-date", "json"}, pos, opt, error))
    return usage_error(error);
  if (pos.size() != 1) return usage_error("update-sign takes one package file");
  for (const char* needed : {"key", "version", "url"})
    if (!opt.count(needed)) return usage_error(std::string("update-sign needs --") + needed);
  orvo::publish::UpdateEntry entry;
  entry.version = opt["version"];
  if (!fw::parse_semver(entry.version)) return usage_error("--version must be a semantic version, not " + entry.version);
  entry.url = opt["url"];
  entry.notes = opt.count("notes") ? opt["notes"] : "";
  entry.pub_date = opt.count("pub-date") ? opt["pub-date"] : now_rfc3339();
  if (!fw::updater::is_rfc3339(entry.pub_date)) return usage_error("--pub-date must be an RFC 3339 date, not " + entry.pub_date);
  entry.platform = opt.count("platform") ? opt["platform"] : platform::os_target() + "-" + platform::machine_arch() + "-" + kind_of(pos[0]);

  auto sig = orvo::publish::sign_update_file(opt["key"], pos[0]);
  if (!sig) return failed(sig.error());
  entry.signature = *sig;
  const std::string json_file = opt.count("json") ? opt["json"] : pos[0] + ".json";
  std::optional<nlohmann::json> existing;
  if (auto text = orvo::read_file(json_file)) {
    auto doc = nlohmann::json::parse(*text, nullptr, false);
    if (doc.is_discarded()) return failed(json_file + " is not JSON");
    if (doc.value("version", "") == entry.version) existing = doc;
  }
  auto doc = orvo::publish::update_json(entry, existing);
  if (!doc) return failed(doc.error());
  std::ofstream out(json_file, std::ios::trunc);
  out << doc->dump(2) << "\n";
  out.close();
  if (!out) return failed("cannot write " + json_file);
  std::cout << "signed " << pos[0] << " (" << pos[0] << ".sig), endpoint JSON for " << entry.platform << " in "
            << json_file << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage_error("no command");
  std::string command = argv[1];
  if (command == "keygen") return keygen(argc, argv);
  if (command == "publish") return publish(argc, argv);
  if (command == "verify") return verify(argc, argv);
  if (command == "update-keygen") return update_keygen(argc, argv);
  if (command == "update-sign") return update_sign(argc, argv);
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  return usage_error("unknown command " + command);
}
