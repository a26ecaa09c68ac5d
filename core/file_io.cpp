/*
 * Wraps POSIX file calls so that failures come back as error values naming the operation, the path
 * and the cause. Reads and writes loop, since one call may move fewer bytes than asked or be
 * interrupted by a signal. Replacing a file goes in a fixed order of folder, temporary file,
 * optional sync and rename, and a step that fails returns with the target's old content in place.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/os_error.h"

namespace velmora {

namespace fs = std::filesystem;

bool path_present(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

Result<std::string> read_file(const fs::path& p) {
  auto fail = [&](int err) {
    return make_error("read(" + p.string() + "): " + os_error_text(err));
  };
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may change errno.
      int err = errno;
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Status create_dir_all(const fs::path& folder) {
  // The parent path of a bare name such as "a.txt" is empty and needs no folder made.
  if (folder.empty()) return {};
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return make_error("create_dir_all(" + folder.string() + "): " + os_error_text(ec));
  // create_directories reports no error for an existing non-folder.
  if (!fs::is_directory(folder, ec))
    return make_error("create_dir_all(" + folder.string() + "): " + os_error_text(EEXIST));
  return {};
}

Status write_file_replacing(const fs::path& target, const fs::path& temporary,
                            std::string_view data, bool sync_to_disk) {
  if (auto s = create_dir_all(target.parent_path()); !s) return s;
  auto write_fail = [&](int err) {
    return make_error("write(" + temporary.string() + "): " + os_error_text(err));
  };
  // Only the target's folders were created above, so the temporary's folder must already exist or
  // be the same one. It must also be on the target's file system, or the rename fails.
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return write_fail(errno);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return write_fail(err);
    }
    if (n == 0) {
      ::close(fd);
      return make_error("write(" + temporary.string() + "): failed to write whole buffer");
    }
    done += static_cast<std::size_t>(n);
  }
  // Comes before the rename, so that the target's name is not given to data a power loss could
  // still drop.
  if (sync_to_disk && ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return make_error("sync(" + temporary.string() + "): " + os_error_text(err));
  }
  ::close(fd);
  if (::rename(temporary.c_str(), target.c_str()) != 0)
    return make_error("rename(" + temporary.string() + " -> " + target.string() +
                      "): " + os_error_text(errno));
  return {};
}

fs::path with_extension(const fs::path& p, std::string_view extension) {
  fs::path out = p;
  // "a.bin" with "tmp" becomes "a.tmp"; an empty extension just removes the old one.
  out.replace_extension(fs::path(std::string(extension)));
  return out;
}

}  // namespace velmora
