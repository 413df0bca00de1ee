// Files that must not lead elsewhere and writes that must last.
//
// The `*_inside` reads walk from a folder one name at a time and never follow a symbolic
// link, so no link below the folder can lead a read out of it (bundle files are regular
// files inside their bundle folder). Writes that a later rename must be able to rely on
// are synced (`write_file_synced`, `sync_dir`): once the rename is on disk, so is the data.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace platform {

// The bytes of the regular file `relative` ("/"-separated; empty and "." names stay in
// place, ".." is refused) inside the folder `root`, or none when it is missing, is not a
// regular file or cannot be read, or when `root` or any name on the way is a link.
std::optional<std::string> read_file_inside(const std::filesystem::path& root, std::string_view relative);

// The bytes of the file at `path` (links followed), or none when nothing is there or what is
// there is not a regular file. A read that fails for any other reason (no descriptor left,
// an I/O error, no permission) is a failure that names the file and the system's reason, as
// in "cannot read /x/state.json: Input/output error": never taken for a missing file.
tl::expected<std::optional<std::string>, std::string> read_file_if_present(const std::filesystem::path& path);

// Whether `relative` names a regular file inside `root`, reached without any link.
bool regular_file_inside(const std::filesystem::path& root, std::string_view relative);

// The "/"-separated paths, relative to `root`, of the regular files in the folder `root`
// and its folders, reached without following any link below `root`. What cannot be read
// adds nothing.
std::set<std::string> regular_files_below(const std::filesystem::path& root);

// Why a copy failed: reading the file being copied failed (another source may serve), or
// the new file could not be made or written.
struct CopyFailure {
  bool unreadable = false;  // the read failed; nothing was wrong with the new file
  std::string text;         // names the new file and the system's reason
};

// A regular file open for reading, reached inside a folder without any link (as
// read_file_inside).
class FileInside {
 public:
  // None when read_file_inside would read nothing.
  static std::optional<FileInside> open(const std::filesystem::path& root, std::string_view relative);

  FileInside(FileInside&& other) noexcept;
  FileInside& operator=(FileInside&&) = delete;
  FileInside(const FileInside&) = delete;
  FileInside& operator=(const FileInside&) = delete;
  ~FileInside();

  // The whole content; none when it cannot be read.
  std::optional<std::string> read() const;

  // The file's length now, in bytes; none when it cannot be told.
  std::optional<std::uint64_t> size() const;

  // Reads up to `count` bytes from `offset` into `out` and answers how many: 0 at the end,
  // none when the read fails.
  std::optional<std::size_t> read_at(std::uint64_t offset, void* out, std::size_t count) const;

  // Makes the new file `to` (nothing may be there; a link in place is not followed) a copy
  // of this file's content: a copy-on-write clone where the file system offers one, else a
  // copy made by the kernel (copy_file_range), else one read and written here. Never a
  // second name of this file: a later change of either file leaves the other as it was.
  // Not synced (see write_new_file). A failure leaves nothing at `to`.
  tl::expected<void, CopyFailure> copy_as(const std::filesystem::path& to) const;

 private:
  explicit FileInside(int fd) : fd_(fd) {}
  int fd_;
};

// Creates or truncates the file, writes `bytes` and syncs it (fsync) before it returns. The
// file is its owner's alone (0600), also when it was there before. A link in place of the
// file is not followed: the write fails. A failure names the file and the system's reason,
// as in "cannot write /x/y: Permission denied".
tl::expected<void, std::string> write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Creates the file `path` (nothing may be there; a link in place is not followed) and
// writes `bytes`, without syncing: for the many files of a tree that `sync_file_system`
// then makes durable at once. A failure is named as write_file_synced's.
tl::expected<void, std::string> write_new_file(const std::filesystem::path& path, std::string_view bytes);

// Appends `line` and a line feed to the file (created when missing; a link in place is
// not followed; the file is its owner's alone, 0600, also when it was there before) in
// one write, after a line feed of its own when the file does not end in one, so that a
// line cut short earlier stays a line of its own. A write that does not go through whole
// (a full disk) is cut back to the length the file had: the file never ends inside a line
// this wrote. Gives the file's length after it. Not synced.
tl::expected<std::uint64_t, std::string> append_line(const std::filesystem::path& file, std::string_view line);

// A file's bytes as read at one moment, and which file it was.
struct FileSnapshot {
  std::string bytes;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// The whole file (a link in place is not followed); none when it cannot be read.
std::optional<FileSnapshot> read_snapshot(const std::filesystem::path& path);

// Replaces `path`, of which `read` was read, by `head` followed by what `path` holds past
// its first `used` bytes (what was appended since, or left out of `head` on purpose):
// `head` goes to `temp` (same folder; a leftover there is removed first) and is synced;
// then, holding `appenders` (the lock every appender of `path` holds), the rest is copied
// after it and `temp` renamed over `path`; the folder is synced after. So no byte appended
// meanwhile is lost, and a crash leaves `path` with its old or its new content. Fails,
// leaving `path` as it is and removing `temp`, when `path` is no longer the file that was
// read or is shorter than `used`, or a write fails.
tl::expected<void, std::string> replace_keeping_appended(const std::filesystem::path& path,
                                                         const std::filesystem::path& temp, const FileSnapshot& read,
                                                         std::uint64_t used, std::string_view head,
                                                         std::mutex& appenders);

// Creates the folder and its missing parents for their owner alone (0700); a folder of this
// user's that is there already loses the rights of others. A failure names the folder and
// the system's reason.
tl::expected<void, std::string> make_private_dirs(const std::filesystem::path& dir);

// Writes out what the stream `file` holds back and makes the file's data durable (fsync):
// true when both went through. The stream stays open.
bool flush_and_sync(std::FILE* file);

// Makes the folder's entries (files created, renamed or removed in it) durable.
tl::expected<void, std::string> sync_dir(const std::filesystem::path& dir);

// Makes everything written so far to the file system that holds `dir` durable (data,
// files and folders; syncfs): one wait for a whole tree instead of one per file.
tl::expected<void, std::string> sync_file_system(const std::filesystem::path& dir);

// Writes `bytes` to `temp` (synced), renames it over `path` and syncs the folder, so that
// `path` holds either its old or its new bytes, also after a crash or power loss. `temp`
// must be in the same folder. A failed write removes `temp`. The file is its owner's alone
// (0600).
tl::expected<void, std::string> replace_file(const std::filesystem::path& path, const std::filesystem::path& temp,
                                             std::string_view bytes);

}  // namespace platform
