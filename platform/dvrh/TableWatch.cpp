/*
 * Follows the files of one table: finds them by path or pattern, reads what was added since the
 * last poll, and turns each complete line into a record. Files are kept in files_ by their key
 * rather than their name, so a renamed file goes on from its offset and a new file under an old
 * name is a separate one. prime runs once before the first poll and sets the starting points; each
 * poll then drains files that left the pattern, reports sources that went offline, and reads the
 * present ones. The budget counts open files together with the metafile's other tables.
 */
#include "platform/dvrh/TableWatch.h"

#include <string.h>

#include <algorithm>

#include "process/ShellText.h"
#include "platform/dvrh/dvrh.h"

namespace dvrh {

namespace {

const int kNotReported = -1;
const size_t kReadChunk = 64 * 1024;

// The last kTailBytes of what was read, after n more bytes.
void keepTail(std::string& tail, const char* data, size_t n) {
    // Enough new bytes replace the tail outright; fewer are appended and the front is dropped.
    // Were kTailBytes 4, "abc" followed by "de" would leave "bcde".
    if (n >= TableWatch::kTailBytes) {
        tail.assign(data + n - TableWatch::kTailBytes, TableWatch::kTailBytes);
        return;
    }
    tail.append(data, n);
    if (tail.size() > TableWatch::kTailBytes) tail.erase(0, tail.size() - TableWatch::kTailBytes);
}

}  // namespace

bool TableWatch::TraceWindow::due(long long nowMs) {
    // A negative lastMs lets the message through at once. Calls inside the window are counted in
    // skipped, which the caller prints and sets back to 0 when this returns true.
    if (lastMs >= 0 && nowMs - lastMs < kTraceWindowMs) {
        skipped++;
        return false;
    }
    lastMs = nowMs;
    return true;
}

// plainPath_ is computed from spec_, since the parameter has been moved from, so spec_ must be
// declared before it.
TableWatch::TableWatch(TableSpec spec, FileBudget* budget)
    : spec_(std::move(spec)), budget_(budget), plainPath_(!hasWildcard(spec_.file)) {
    // A plain path has an entry from the start, so the first poll reports it even when the file
    // does not exist.
    if (plainPath_) reported_[spec_.file] = kNotReported;
}

// Gives back one place for each file still open; the budget must therefore outlive the table.
TableWatch::~TableWatch() { budget_->followed -= files_.size(); }

std::vector<TableWatch::Match> TableWatch::expand(WatchSink& sink) {
    std::vector<std::string> paths = plainPath_ ? std::vector<std::string>{spec_.file} : findFiles(spec_.file);
    std::vector<Match> matches;
    std::set<FileKey> keys;
    for (const std::string& path : paths) {
        FileKey key;
        std::string error;
        switch (lookAt(path, &key, &error)) {
        case PathKind::Missing:
            continue;
        case PathKind::Failed:
            // One message per path, not one per poll; a later successful open removes the path
            // from the set so that a new failure is told again.
            if (complained_.insert(path).second)
                sink.trace("table %s: cannot look at %s: %s", spec_.name.c_str(), path.c_str(), error.c_str());
            continue;
        case PathKind::NotRegular:
            if (complained_.insert(path).second)
                sink.trace("table %s: %s is not a regular file; it is not followed", spec_.name.c_str(), path.c_str());
            continue;
        case PathKind::Regular:
            break;
        }
        if (keys.insert(key).second) matches.push_back({path, key});  // one source per file, the first name
    }
    return matches;
}

// Nothing is recorded as followed until every check has passed, so after a null result the next
// poll simply tries again.
TableWatch::Followed* TableWatch::open(const Match& match, WatchSink& sink) {
    // The count covers all tables of the metafile, so another table's files can use up the places.
    if (budget_->followed >= budget_->limit) {
        if (!overBudgetTraced_) {
            sink.trace("table %s: %s is not followed, nor any other new file while this metafile follows %zu files, "
                       "its limit (UMX_LOG_MONITOR_MAX_FILES)",
                       spec_.name.c_str(), match.path.c_str(), budget_->followed);
            overBudgetTraced_ = true;
        }
        return nullptr;
    }
    std::string error;
    std::unique_ptr<LogFile> opened = LogFile::open(match.path, &error);
    if (opened == nullptr) {
        if (complained_.insert(match.path).second)
            sink.trace("table %s: cannot open %s: %s", spec_.name.c_str(), match.path.c_str(), error.c_str());
        return nullptr;
    }
    if (opened->id() != match.key) return nullptr;  // replaced since looked at: the next poll sees the new file
    std::string refusal = opened->linkRefusal(match.path);
    if (!refusal.empty()) {
        if (complained_.insert(match.path).second)
            sink.trace("table %s: %s is not followed: %s", spec_.name.c_str(), match.path.c_str(), refusal.c_str());
        return nullptr;
    }
    complained_.erase(match.path);
    // A success shows that there was room, so the next time the limit is hit it is traced again.
    overBudgetTraced_ = false;
    budget_->followed++;
    std::unique_ptr<Followed> file(new Followed(spec_.lineLimit));
    file->file = std::move(opened);
    file->source = match.path;
    // The map owns the object through a pointer, so this address holds until letGo erases the
    // entry.
    Followed* raw = file.get();
    files_[match.key] = std::move(file);
    return raw;
}

void TableWatch::prime(WatchSink& sink) {
    for (const Match& match : expand(sink)) {
        Followed* file = open(match, sink);
        // Only files present at load can start at their end; those that a later poll finds are
        // read from their beginning whatever "start" says.
        if (file == nullptr || spec_.start == TableSpec::Start::Beginning) continue;
        int64_t size = 0;
        if (!file->file->size(&size)) continue;
        file->offset = size;
        // The first poll compares these bytes to notice a file rewritten in between.
        rememberTail(*file);
        char last = '\n';
        std::string error;
        // With "ab\ncd" the offset is 5 and the last byte is 'd', so the rest of that line up to
        // its newline makes no record. last starts as a newline, so an empty file or a failed read
        // skips nothing.
        if (size > 0 && file->file->readAt(size - 1, &last, 1, &error) == 1 && last != '\n') {
            file->lines.skipToNewline();  // the writer is half-way through a line
        }
    }
}

bool TableWatch::poll(WatchSink& sink) {
    // The time spent on matching and the lowered limit count for one poll only.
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
        // A renamed file may still get lines from a writer that has it open, so it is read on
        // while it is kept.
        more = read(file, sink, &grew) || more;
        if (sink.stopping()) return false;
        file.idlePolls = grew ? 0 : file.idlePolls + 1;
        LogFile::Presence presence = file.file->presence();
        bool deleted = presence != LogFile::Presence::Named;
        // A file that was only renamed out of the pattern stays followed until its old name
        // belongs to another file. Once app.log exists again, the earlier one goes after
        // kGracePolls polls without growth.
        bool replaced = matchedPaths.count(file.source) > 0;
        // A file whose name stays taken while it is open goes at once, or
        // its writer could not make the new file of that name.
        if (presence == LogFile::Presence::DeletePending || ((deleted || replaced) && file.idlePolls >= kGracePolls))
            done.push_back(entry.first);
    }
    // Done after the loop, because erasing entries inside it would invalidate its iterator.
    for (const FileKey& key : done) letGo(key, sink);

    for (auto it = reported_.begin(); it != reported_.end();) {
        if (matchedPaths.count(it->first)) {
            ++it;
            continue;
        }
        if (it->second != DVRH_SOURCE_OFFLINE) sink.status(spec_, it->first, DVRH_SOURCE_OFFLINE);
        if (plainPath_) {
            // Keeping the entry makes a missing plain file go offline once rather than at every
            // poll.
            it->second = DVRH_SOURCE_OFFLINE;
            ++it;
        } else {
            it = reported_.erase(it);  // rotated names come and go: keep only the present ones
        }
    }

    for (const Match& m : matches) {
        auto known = files_.find(m.key);
        // A key already known means the same file, perhaps under a new name, and its offset is
        // kept.
        Followed* file = known != files_.end() ? known->second.get() : open(m, sink);
        if (file == nullptr) {  // there, but not readable
            auto reported = reported_.find(m.path);
            // A source the client never heard of, such as a new match that cannot be opened, gets
            // no offline status.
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
            // Sent before the read, so the client learns of a source before its first record.
            sink.status(spec_, m.path, DVRH_SOURCE_ONLINE);
            reported_[m.path] = DVRH_SOURCE_ONLINE;
        }
        // After a rename within the pattern, the records carry the new name.
        file->source = m.path;
        file->idlePolls = 0;
        bool grew = false;
        more = read(*file, sink, &grew) || more;
        if (sink.stopping()) return false;
    }
    return more;
}

// True means that the poll's byte budget ran out with perhaps more to read; the end of the file,
// an error or a stop gives false.
bool TableWatch::read(Followed& file, WatchSink& sink, bool* grew) {
    auto emit = [&](const std::string& text, size_t length) { deliver(file, text, length, sink); };
    int64_t size = 0;
    if (!file.file->size(&size)) return false;
    if (size < file.offset) {
        // The unfinished line belongs to the old content and is delivered before the new content
        // can be joined to it.
        file.lines.finish(emit);
        sink.trace("table %s: %s is shorter than the %lld bytes read: reading it again from its beginning",
                   spec_.name.c_str(), file.source.c_str(), (long long)file.offset);
        file.offset = 0;
        // The tail always holds the bytes just before offset, so it must be emptied together with
        // it; otherwise the next read would start at a negative position.
        file.tail.clear();
    }
    // One buffer per thread serves all its tables, since its bytes are used up before the next
    // read. Its size covers the largest request, a full tail and a full chunk.
    static thread_local std::vector<char> buffer(kTailBytes + kReadChunk);
    size_t budget = kReadPerPoll;
    while (budget > 0) {
        // The last bytes read come again in the same read as the new ones:
        // when they changed, the new bytes belong to a file truncated and
        // written again since, to be read from its beginning.
        size_t kept = file.tail.size();
        std::string error;
        // With an offset of 1000 and a tail of 100 bytes, the read starts at 900 and its first 100
        // bytes must equal the tail.
        long long n = file.file->readAt(file.offset - (int64_t)kept, buffer.data(), kept + std::min(kReadChunk, budget),
                                        &error);
        if (n < 0) {
            if (complained_.insert(file.source).second)
                sink.trace("table %s: cannot read %s: %s", spec_.name.c_str(), file.source.c_str(), error.c_str());
            return false;
        }
        if ((size_t)n < kept || memcmp(buffer.data(), file.tail.data(), kept) != 0) {
            file.lines.finish(emit);
            sink.trace("table %s: %s no longer holds the bytes read: reading it again from its beginning",
                       spec_.name.c_str(), file.source.c_str());
            file.offset = 0;
            file.tail.clear();
            // The tail is now empty, so the next pass compares nothing and starts at 0.
            continue;
        }
        size_t fresh = (size_t)n - kept;
        if (fresh == 0) return false;
        file.offset += (int64_t)fresh;
        // The request asked for at most budget new bytes, so this cannot wrap below zero.
        budget -= fresh;
        *grew = true;
        keepTail(file.tail, buffer.data() + kept, fresh);
        file.lines.feed(buffer.data() + kept, fresh, emit);
        if (sink.stopping()) return false;
    }
    return true;
}

void TableWatch::rememberTail(Followed& file) {
    size_t size = (size_t)std::min<int64_t>(file.offset, (int64_t)kTailBytes);
    file.tail.resize(size);
    std::string error;
    // When the bytes cannot be read in full, the tail is left empty and the next read goes without
    // the comparison.
    if (size > 0 && file.file->readAt(file.offset - (int64_t)size, &file.tail[0], size, &error) != (long long)size)
        file.tail.clear();
}

void TableWatch::deliver(Followed& file, const std::string& line, size_t length, WatchSink& sink) {
    // length is the line's full size, whereas line holds the text as cut; a record is still tried
    // from the cut text.
    if (length > spec_.lineLimit) {
        sink.trace("table %s: a line of %s has %zu bytes, more than the limit of %zu: it is cut at the limit",
                   spec_.name.c_str(), file.source.c_str(), length, spec_.lineLimit);
    }
    std::string problem;
    if (!match(line, &problem, sink)) {
        // A line that merely does not match leaves problem empty and is dropped silently. The
        // window is asked last, so that it counts only failed matches.
        if (!problem.empty() && failedMatches_.due(monotonicNs() / 1000000)) {
            sink.trace("table %s: a line of %s makes no record, as its match failed: %s (%zu more such lines since "
                       "the last such message): %s",
                       spec_.name.c_str(), file.source.c_str(), problem.c_str(), failedMatches_.skipped,
                       ShellText::printable(line, kLineExcerpt).c_str());
            failedMatches_.skipped = 0;
        }
        return;
    }
    // values_ is reused for the next line, so the sink must be done with it when this returns.
    sink.record(spec_, file.source, values_);
}

bool TableWatch::match(const std::string& line, std::string* problem, WatchSink& sink) {
    // The other forms cost time only by the line's length, so they are not timed.
    if (!spec_.rule->matches()) return spec_.rule->apply(line, &values_, problem);
    long long started = monotonicNs();
    bool made = spec_.rule->apply(line, &values_, problem, burstLimited_ ? kBurstMatchLimit : LineRule::kMatchLimit);
    long long ended = monotonicNs();
    burstMatchNs_ += ended - started;
    // The time adds up over all files of the table in this poll, and 1 ms is 1000000 ns. The line
    // that crosses the bound still had the full step limit; the lines after it get the lower one.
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

// The key must be in files_. A last line without a newline is delivered first, and the trace comes
// before the erase, which destroys the object that file refers to.
void TableWatch::letGo(const FileKey& key, WatchSink& sink) {
    auto it = files_.find(key);
    Followed& file = *it->second;
    file.lines.finish([&](const std::string& text, size_t length) { deliver(file, text, length, sink); });
    sink.trace("table %s: done with the earlier file of %s", spec_.name.c_str(), file.source.c_str());
    files_.erase(it);
    budget_->followed--;
}

}  // namespace dvrh
