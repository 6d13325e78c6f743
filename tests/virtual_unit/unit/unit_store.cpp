/*
 * Reads and writes the files of a unit directory: whole-file reads, atomic replacement, appended
 * records, lock files and small text values such as the bus state, fault arguments, timing and
 * return delay. Values are kept as a trimmed first line and parsed by parseNumber. The bus state
 * is interpreted against the wall clock by BusState::effective, and unitDirectories finds the
 * units on the bus.
 */
#include "unit_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>

namespace vunit {

// The platform differences of the unit's files: Windows opens files in text
// mode unless told otherwise, rename() there refuses to replace a file, and it
// locks byte ranges instead of whole files.
namespace {

#ifdef _WIN32
// O_BINARY stops newline translation, and O_NOINHERIT, like O_CLOEXEC below, keeps the descriptors
// out of child processes.
constexpr int openFlags = O_BINARY | O_NOINHERIT;

// The replace flag gives the same overwrite that rename has on POSIX.
bool replaceFile(const std::string &from, const std::string &to)
{
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
#else
constexpr int openFlags = O_CLOEXEC;

bool replaceFile(const std::string &from, const std::string &to)
{
    return rename(from.c_str(), to.c_str()) == 0;
}
#endif

} // namespace

// Also returns false when the directory already exists.
bool makeDirectory(const std::string &path)
{
#ifdef _WIN32
    return mkdir(path.c_str()) == 0;
#else
    return mkdir(path.c_str(), 0755) == 0;
#endif
}

// The file is created if missing; only its lock matters, never its content.
int openLockFile(const std::string &path)
{
    return open(path.c_str(), O_RDWR | O_CREAT | openFlags, 0644);
}

// On Windows the largest byte range stands in for the whole file. Either way the call returns
// false at once if another process holds the lock.
bool tryLockExclusive(int fd)
{
#ifdef _WIN32
    OVERLAPPED whole{};
    return LockFileEx(HANDLE(_get_osfhandle(fd)), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                      0, MAXDWORD, MAXDWORD, &whole) != 0;
#else
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
#endif
}

void unlockAndClose(int fd)
{
#ifdef _WIN32
    OVERLAPPED whole{};
    UnlockFileEx(HANDLE(_get_osfhandle(fd)), 0, MAXDWORD, MAXDWORD, &whole);
#else
    flock(fd, LOCK_UN);
#endif
    close(fd);
}

// One write with O_APPEND: lines of concurrent processes never interleave.
void appendToFile(const std::string &path, const std::string &text)
{
    // Nothing is written if the file cannot be opened, and the result of the write is not checked.
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | openFlags, 0644);
    if (fd < 0)
        return;
    [[maybe_unused]] const auto written = write(fd, text.data(), static_cast<unsigned>(text.size()));
    close(fd);
}

std::vector<std::string> knownFaults()
{
    return {fault::stallOtpUpload, fault::vanishAfter, fault::stallDownloadAfter, fault::stuckByte, fault::bcdDevice,
            fault::noSerial, fault::threeInterfaces, fault::leaveStatusError, fault::accessDenied};
}

// A linear search of knownFaults, which builds the list anew on each call.
bool isKnownFault(const std::string &name)
{
    const auto names = knownFaults();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string unitFile(const std::string &unitDir, const std::string &name)
{
    return unitDir + "/" + name;
}

// CLOCK_REALTIME, so values from different processes compare; for example tv_sec 5 and tv_nsec
// 250000000 give 5250.
std::int64_t nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Retries reads interrupted by a signal. It returns false if the open or a read fails, and true
// with empty content for an empty file.
bool readFile(const std::string &path, std::string &content)
{
    const int fd = open(path.c_str(), O_RDONLY | openFlags);
    if (fd < 0)
        return false;
    content.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        content.append(buffer, std::size_t(n));
    }
    close(fd);
    return true;
}

// Readers in other processes see either the old file or the new one, never a
// half-written one.
bool writeFileAtomic(const std::string &path, const std::string &content)
{
    // The process id in the temporary name keeps two processes writing the same file from sharing
    // a temporary. On any failure the temporary is removed and the target is left as it was.
    const std::string temp = path + ".tmp." + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | openFlags, 0644);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            unlink(temp.c_str());
            return false;
        }
        done += std::size_t(n);
    }
    if (close(fd) != 0 || !replaceFile(temp, path)) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

namespace {

// Cuts at the first CR or LF, then trims spaces and tabs: "  attached 3 \r\nx" gives "attached 3",
// and an all-blank line gives an empty string.
std::string firstLineTrimmed(std::string content)
{
    const auto end = content.find_first_of("\r\n");
    if (end != std::string::npos)
        content.resize(end);
    const auto first = content.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = content.find_last_not_of(" \t");
    return content.substr(first, last - first + 1);
}

} // namespace

// The fallback is used only when the file cannot be read; an existing empty file gives an empty
// string.
std::string readText(const std::string &path, const std::string &fallback)
{
    std::string content;
    if (!readFile(path, content))
        return fallback;
    return firstLineTrimmed(content);
}

// Rejects a sign or a leading space, which strtoull would otherwise accept. "0x1F" gives 31, "010"
// gives 10, "0x" alone fails at the x, and overflow sets errno and fails.
bool parseNumber(const std::string &text, std::uint64_t &value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ')
        return false;
    // Decimal, or hexadecimal after 0x; a leading zero does not mean octal.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char *digits = text.c_str() + (hex ? 2 : 0);
    if (!std::isxdigit(static_cast<unsigned char>(*digits)))
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(digits, &end, hex ? 16 : 10);
    if (errno != 0 || end == digits || *end != '\0')
        return false;
    value = v;
    return true;
}

// Only reads the state and never rewrites the file: "rebooting 4 1000" at now 1000 becomes
// attached 5, while at 999 it stays rebooting 4.
BusState BusState::effective(std::int64_t now) const
{
    if (kind == Rebooting && now >= returnsAtMs) {
        BusState back;
        back.kind = Attached;
        back.generation = generation + 1;
        return back;
    }
    return *this;
}

// Writes the format that readBus parses.
std::string BusState::text() const
{
    switch (kind) {
    case Attached:
        return "attached " + std::to_string(generation);
    case Detached:
        return "detached " + std::to_string(generation);
    case Rebooting:
        return "rebooting " + std::to_string(generation) + " " + std::to_string(returnsAtMs);
    }
    return {};
}

// A missing file, an unknown word, or rebooting without a return time all read as detached; an
// unreadable generation stays 0.
BusState readBus(const std::string &unitDir)
{
    BusState state;
    std::istringstream in(readText(unitFile(unitDir, "bus")));
    std::string kind;
    in >> kind >> state.generation;
    if (kind == "attached")
        state.kind = BusState::Attached;
    else if (kind == "rebooting" && (in >> state.returnsAtMs))
        state.kind = BusState::Rebooting;
    else
        state.kind = BusState::Detached;
    return state;
}

// Replaced atomically so that readers in other processes never see a partial state.
bool writeBus(const std::string &unitDir, const BusState &state)
{
    return writeFileAtomic(unitFile(unitDir, "bus"), state.text() + "\n");
}

// nullopt means the fault file is missing; a file that exists but is empty gives an empty
// argument, and the fault still counts as active.
std::optional<std::string> faultArgument(const std::string &unitDir, const std::string &name)
{
    std::string content;
    if (!readFile(unitFile(unitDir, "faults/" + name), content))
        return std::nullopt;
    return firstLineTrimmed(content);
}

bool setFault(const std::string &unitDir, const std::string &name, const std::string &argument)
{
    // The result is ignored because the directory may already exist.
    makeDirectory(unitFile(unitDir, "faults"));
    return writeFileAtomic(unitFile(unitDir, "faults/" + name), argument + "\n");
}

void clearFault(const std::string &unitDir, const std::string &name)
{
    unlink(unitFile(unitDir, "faults/" + name).c_str());
}

std::vector<std::string> activeFaults(const std::string &unitDir)
{
    std::vector<std::string> names;
    for (const auto &name : knownFaults())
        if (faultArgument(unitDir, name))
            names.push_back(name);
    return names;
}

// Anything but exactly "realistic", including a missing file, means fast.
bool realisticTiming(const std::string &unitDir)
{
    return readText(unitFile(unitDir, "timing"), "fast") == "realistic";
}

// A missing or unparsable value, or one over 3600000 ms (one hour), falls back to the default.
int returnDelayMs(const std::string &unitDir)
{
    std::uint64_t value = 0;
    if (!parseNumber(readText(unitFile(unitDir, "return_delay_ms")), value) || value > 3600000)
        return defaultReturnDelayMs;
    return int(value);
}

// Hidden entries, "." and ".." included, are skipped, and only directories that contain a bus file
// count. Sorting keeps the port numbers stable between calls.
std::vector<std::string> unitDirectories(const std::string &busDir)
{
    std::vector<std::string> dirs;
    DIR *dir = opendir(busDir.c_str());
    if (!dir)
        return dirs;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        const std::string path = busDir + "/" + name;
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)
            && access(unitFile(path, "bus").c_str(), F_OK) == 0)
            dirs.push_back(path);
    }
    closedir(dir);
    std::sort(dirs.begin(), dirs.end());
    return dirs;
}

} // namespace vunit
