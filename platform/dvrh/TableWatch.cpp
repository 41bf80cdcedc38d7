#include "platform/dvrh/TableWatch.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "foundation/ShellText.h"
#include "platform/dvrh/dvrh.h"

namespace dvrh {

namespace {

const int kNotReported = -1;
const size_t kReadChunk = 64 * 1024;

// The last kTailBytes of what was read, after n more bytes.
void keepTail(std::string& tail, const char* data, size_t n) {
    if (n >= TableWatch::kTailBytes) {
        tail.assign(data + n - TableWatch::kTailBytes, TableWatch::kTailBytes);
        return;
    }
    tail.append(data, n);
    if (tail.size() > TableWatch::kTailBytes) tail.erase(0, tail.size() - TableWatch::kTailBytes);
}

long long monotonicNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The kernel's bound on the links of one path.
const int kMaxLinks = 40;

std::vector<std::string> pathParts(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// Why the file opened as `opened` must not be read through path, or "" when
// it may: every symbolic link met on the way (the path's directories'
// included) must belong to the file's owner or to this process's user, and
// the way must end at the very file opened. The way is walked again by
// hand, link by link, after the open; a link changed in between makes the
// way end elsewhere and the file refused.
std::string linkRefusal(const std::string& path, const struct stat& opened) {
    std::string walked;  // the way so far, without links
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return std::string("the working directory is unknown: ") + strerror(errno);
        walked = cwd;
    }
    std::deque<std::string> ahead;
    for (const std::string& part : pathParts(path)) ahead.push_back(part);
    int links = 0;
    while (!ahead.empty()) {
        std::string part = ahead.front();
        ahead.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            size_t slash = walked.rfind('/');
            walked.erase(slash == std::string::npos ? 0 : slash);
            continue;
        }
        std::string next = walked + "/" + part;
        struct stat st;
        if (lstat(next.c_str(), &st) != 0) return next + ": " + strerror(errno);
        if (!S_ISLNK(st.st_mode)) {
            walked = next;
            continue;
        }
        if (++links > kMaxLinks) return "too many symbolic links";
        if (st.st_uid != opened.st_uid && st.st_uid != geteuid()) {
            return "the symbolic link " + next + " belongs to user " + std::to_string(st.st_uid) +
                   ", and the file it leads to to user " + std::to_string(opened.st_uid);
        }
        char target[4096];
        ssize_t n = readlink(next.c_str(), target, sizeof target);
        if (n < 0 || (size_t)n >= sizeof target) return next + ": the link cannot be read";
        std::string to(target, (size_t)n);
        if (!to.empty() && to[0] == '/') walked.clear();
        std::vector<std::string> parts = pathParts(to);
        ahead.insert(ahead.begin(), parts.begin(), parts.end());
    }
    struct stat end;
    if (lstat(walked.empty() ? "/" : walked.c_str(), &end) != 0 || end.st_dev != opened.st_dev ||
        end.st_ino != opened.st_ino)
        return "it changed while it was opened";
    return "";
}

}  // namespace

bool TableWatch::TraceWindow::due(long long nowMs) {
    if (lastMs >= 0 && nowMs - lastMs < kTraceWindowMs) {
        skipped++;
        return false;
    }
    lastMs = nowMs;
    return true;
}

TableWatch::TableWatch(TableSpec spec, FileBudget* budget)
    : spec_(std::move(spec)), budget_(budget), plainPath_(spec_.file.find_first_of("*?[") == std::string::npos) {
    if (plainPath_) reported_[spec_.file] = kNotReported;
}

TableWatch::~TableWatch() {
    for (auto& entry : files_) {
        close(entry.second->fd);
        budget_->followed--;
    }
}

std::vector<TableWatch::Match> TableWatch::expand(WatchSink& sink) {
    std::vector<std::string> paths;
    if (plainPath_) {
        paths.push_back(spec_.file);
    } else {
        glob_t found;
        if (glob(spec_.file.c_str(), 0, nullptr, &found) == 0) {
            for (size_t i = 0; i < found.gl_pathc; i++) paths.push_back(found.gl_pathv[i]);
        }
        globfree(&found);
    }
    std::vector<Match> matches;
    std::set<FileKey> keys;
    for (const std::string& path : paths) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR && complained_.insert(path).second)
                sink.trace("table %s: cannot look at %s: %s", spec_.name.c_str(), path.c_str(), strerror(errno));
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            if (complained_.insert(path).second)
                sink.trace("table %s: %s is not a regular file; it is not followed", spec_.name.c_str(), path.c_str());
            continue;
        }
        FileKey key = {st.st_dev, st.st_ino};
        if (keys.insert(key).second) matches.push_back({path, key});  // one source per file, the first name
    }
    return matches;
}

TableWatch::Followed* TableWatch::open(const Match& match, WatchSink& sink) {
    if (budget_->followed >= budget_->limit) {
        if (!overBudgetTraced_) {
            sink.trace("table %s: %s is not followed, nor any other new file while this metafile follows %zu files, "
                       "its limit (UMX_LOG_MONITOR_MAX_FILES)",
                       spec_.name.c_str(), match.path.c_str(), budget_->followed);
            overBudgetTraced_ = true;
        }
        return nullptr;
    }
    // Non-blocking, so that a path swapped for a FIFO since stat cannot hang the poll.
    int fd = ::open(match.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (complained_.insert(match.path).second)
            sink.trace("table %s: cannot open %s: %s", spec_.name.c_str(), match.path.c_str(), strerror(errno));
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != match.key.device || st.st_ino != match.key.inode) {
        close(fd);  // replaced since stat: the next poll sees the new file
        return nullptr;
    }
    std::string refusal = linkRefusal(match.path, st);
    if (!refusal.empty()) {
        close(fd);
        if (complained_.insert(match.path).second)
            sink.trace("table %s: %s is not followed: %s", spec_.name.c_str(), match.path.c_str(), refusal.c_str());
        return nullptr;
    }
    complained_.erase(match.path);
    overBudgetTraced_ = false;
    budget_->followed++;
    std::unique_ptr<Followed> file(new Followed(spec_.lineLimit));
    file->fd = fd;
    file->source = match.path;
    Followed* raw = file.get();
    files_[match.key] = std::move(file);
    return raw;
}

void TableWatch::prime(WatchSink& sink) {
    for (const Match& match : expand(sink)) {
        Followed* file = open(match, sink);
        if (file == nullptr || spec_.start == TableSpec::Start::Beginning) continue;
        struct stat st;
        if (fstat(file->fd, &st) != 0) continue;
        file->offset = st.st_size;
        rememberTail(*file);
        char last = '\n';
        if (st.st_size > 0 && pread(file->fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
            file->lines.skipToNewline();  // the writer is half-way through a line
        }
    }
}

bool TableWatch::poll(WatchSink& sink) {
    burstMatchNs_ = 0;
    burstLimited_ = false;
    std::vector<Match> matches = expand(sink);
    std::set<FileKey> matchedKeys;
    std::set<std::string> matchedPaths;
    for (const Match& m : matches) {
        matchedKeys.insert(m.key);
        matchedPaths.insert(m.path);
    }
    bool more = false;

    // Files gone from the pattern first: their last lines come before the new files' first.
    std::vector<FileKey> done;
    for (auto& entry : files_) {
        if (matchedKeys.count(entry.first)) continue;
        Followed& file = *entry.second;
        bool grew = false;
        more = read(file, sink, &grew) || more;
        if (sink.stopping()) return false;
        file.idlePolls = grew ? 0 : file.idlePolls + 1;
        struct stat st;
        bool deleted = fstat(file.fd, &st) == 0 && st.st_nlink == 0;
        bool replaced = matchedPaths.count(file.source) > 0;
        if ((deleted || replaced) && file.idlePolls >= kGracePolls) done.push_back(entry.first);
    }
    for (const FileKey& key : done) letGo(key, sink);

    for (auto it = reported_.begin(); it != reported_.end();) {
        if (matchedPaths.count(it->first)) {
            ++it;
            continue;
        }
        if (it->second != DVRH_SOURCE_OFFLINE) sink.status(spec_, it->first, DVRH_SOURCE_OFFLINE);
        if (plainPath_) {
            it->second = DVRH_SOURCE_OFFLINE;
            ++it;
        } else {
            it = reported_.erase(it);  // rotated names come and go: keep only the present ones
        }
    }

    for (const Match& m : matches) {
        auto known = files_.find(m.key);
        Followed* file = known != files_.end() ? known->second.get() : open(m, sink);
        if (file == nullptr) {  // there, but not readable
            auto reported = reported_.find(m.path);
            if (reported != reported_.end() && reported->second != DVRH_SOURCE_OFFLINE) {
                sink.status(spec_, m.path, DVRH_SOURCE_OFFLINE);
                reported->second = DVRH_SOURCE_OFFLINE;
            }
            continue;
        }
        if (known == files_.end())
            sink.trace("table %s: following %s from its beginning", spec_.name.c_str(), m.path.c_str());
        auto reported = reported_.find(m.path);
        if (reported == reported_.end() || reported->second != DVRH_SOURCE_ONLINE) {
            sink.status(spec_, m.path, DVRH_SOURCE_ONLINE);
            reported_[m.path] = DVRH_SOURCE_ONLINE;
        }
        file->source = m.path;
        file->idlePolls = 0;
        bool grew = false;
        more = read(*file, sink, &grew) || more;
        if (sink.stopping()) return false;
    }
    return more;
}

bool TableWatch::read(Followed& file, WatchSink& sink, bool* grew) {
    auto emit = [&](const std::string& text, size_t length) { deliver(file, text, length, sink); };
    struct stat st;
    if (fstat(file.fd, &st) != 0) return false;
    if (st.st_size < file.offset) {
        file.lines.finish(emit);
        sink.trace("table %s: %s is shorter than the %lld bytes read: reading it again from its beginning",
                   spec_.name.c_str(), file.source.c_str(), (long long)file.offset);
        file.offset = 0;
        file.tail.clear();
    }
    static thread_local std::vector<char> buffer(kTailBytes + kReadChunk);
    size_t budget = kReadPerPoll;
    while (budget > 0) {
        // The last bytes read come again in the same read as the new ones:
        // when they changed, the new bytes belong to a file truncated and
        // written again since, to be read from its beginning.
        size_t kept = file.tail.size();
        ssize_t n = pread(file.fd, buffer.data(), kept + std::min(kReadChunk, budget), file.offset - (off_t)kept);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (complained_.insert(file.source).second)
                sink.trace("table %s: cannot read %s: %s", spec_.name.c_str(), file.source.c_str(), strerror(errno));
            return false;
        }
        if ((size_t)n < kept || memcmp(buffer.data(), file.tail.data(), kept) != 0) {
            file.lines.finish(emit);
            sink.trace("table %s: %s no longer holds the bytes read: reading it again from its beginning",
                       spec_.name.c_str(), file.source.c_str());
            file.offset = 0;
            file.tail.clear();
            continue;
        }
        size_t fresh = (size_t)n - kept;
        if (fresh == 0) return false;
        file.offset += (off_t)fresh;
        budget -= fresh;
        *grew = true;
        keepTail(file.tail, buffer.data() + kept, fresh);
        file.lines.feed(buffer.data() + kept, fresh, emit);
        if (sink.stopping()) return false;
    }
    return true;
}

void TableWatch::rememberTail(Followed& file) {
    size_t size = (size_t)std::min<off_t>(file.offset, (off_t)kTailBytes);
    file.tail.resize(size);
    if (size > 0 && pread(file.fd, &file.tail[0], size, file.offset - (off_t)size) != (ssize_t)size) file.tail.clear();
}

void TableWatch::deliver(Followed& file, const std::string& line, size_t length, WatchSink& sink) {
    if (length > spec_.lineLimit) {
        sink.trace("table %s: a line of %s has %zu bytes, more than the limit of %zu: it is cut at the limit",
                   spec_.name.c_str(), file.source.c_str(), length, spec_.lineLimit);
    }
    std::string problem;
    if (!match(line, &problem, sink)) {
        if (!problem.empty() && failedMatches_.due(monotonicNs() / 1000000)) {
            sink.trace("table %s: a line of %s makes no record, as its match failed: %s (%zu more such lines since "
                       "the last such message): %s",
                       spec_.name.c_str(), file.source.c_str(), problem.c_str(), failedMatches_.skipped,
                       ShellText::printable(line, kLineExcerpt).c_str());
            failedMatches_.skipped = 0;
        }
        return;
    }
    sink.record(spec_, file.source, values_);
}

bool TableWatch::match(const std::string& line, std::string* problem, WatchSink& sink) {
    if (!spec_.rule->matches()) return spec_.rule->apply(line, &values_, problem);
    long long started = monotonicNs();
    bool made = spec_.rule->apply(line, &values_, problem, burstLimited_ ? kBurstMatchLimit : LineRule::kMatchLimit);
    long long ended = monotonicNs();
    burstMatchNs_ += ended - started;
    if (!burstLimited_ && burstMatchNs_ >= kBurstMatchTimeMs * 1000000LL) {
        burstLimited_ = true;
        if (limitedBursts_.due(ended / 1000000)) {
            sink.trace("table %s: matching took %ld ms in one poll: its further lines in this poll are matched "
                       "with at most %u steps (%zu more such polls since the last such message)",
                       spec_.name.c_str(), kBurstMatchTimeMs, kBurstMatchLimit, limitedBursts_.skipped);
            limitedBursts_.skipped = 0;
        }
    }
    return made;
}

void TableWatch::letGo(const FileKey& key, WatchSink& sink) {
    auto it = files_.find(key);
    Followed& file = *it->second;
    file.lines.finish([&](const std::string& text, size_t length) { deliver(file, text, length, sink); });
    sink.trace("table %s: done with the earlier file of %s", spec_.name.c_str(), file.source.c_str());
    close(file.fd);
    files_.erase(it);
    budget_->followed--;
}

}  // namespace dvrh
