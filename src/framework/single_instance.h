// One running program per user and data folder. The first start claims a name on the
// session bus: the application id followed by ".i" and 16 hexadecimal digits of the data
// folder's SHA-256 (another data folder is another program). A later start finds the name
// taken, asks its owner to raise and focus the window "main", and leaves without touching
// anything. Without a session bus every start runs on its own.
#pragma once

#include <filesystem>
#include <string>

namespace fw {

// The bus name of `app_id` on `data_dir`.
std::string instance_name(const std::string& app_id, const std::filesystem::path& data_dir);

// True when this process is the program's one instance (a later start then raises the
// window "main" of the application this process builds). False when another process is:
// it has been asked to raise its window "main", and this process should exit with 0.
bool claim_single_instance(const std::string& app_id, const std::filesystem::path& data_dir);

}  // namespace fw
