// orvo-publish: keys and service folders for the web bundle service.
//
//   orvo-publish keygen <private-key-file>
//   orvo-publish publish <web-build-folder> <out-folder> --key <private-key-file>
//                --commit <sha> [--built-at <ms>] [--min-shell <x.y.z>]
//   orvo-publish verify <out-folder> --public-key <base64>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bundle_publisher.h"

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
    "      Checks the signature, the manifest and every file under f/.\n";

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage_error("no command");
  std::string command = argv[1];
  if (command == "keygen") return keygen(argc, argv);
  if (command == "publish") return publish(argc, argv);
  if (command == "verify") return verify(argc, argv);
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  return usage_error("unknown command " + command);
}
