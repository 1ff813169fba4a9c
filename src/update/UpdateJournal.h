#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The update journal of one user: a file of one line per record, kept in the user's state
// folder ($XDG_STATE_HOME/vuxa-zp33-updater/updates.jsonl, else
// ~/.local/state/vuxa-zp33-updater/updates.jsonl) and shared by every program of the user
// that updates a DAC.
//
// A line is appended in one write() under an exclusive lock of the file (flock), so lines
// of programs writing at the same moment never interleave, and it is on disk (fdatasync)
// before Append returns. Past kRotateBytes the file becomes the older file (updates.jsonl.1,
// replacing the one before) and a new one begins, so at most two files are kept. Reading
// takes a shared lock and opens the files read-only: a reader never changes a byte.
class UpdateJournal
{
public:
    static constexpr const char* kFolderName = "vuxa-zp33-updater";
    static constexpr const char* kFileName = "updates.jsonl";
    static constexpr const char* kOlderSuffix = ".1";
    static constexpr std::size_t kRotateBytes = 256 * 1024;
    // Longer lines are no records of ours: they are skipped, not read.
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;

    // The journal at this file path.
    explicit UpdateJournal(std::string path);

    // The calling user's journal, from XDG_STATE_HOME (when it names an absolute folder),
    // else HOME, else the user's home folder from the password database.
    static UpdateJournal ForCurrentUser();
    static std::string DefaultPath();

    const std::string& Path() const { return m_path; }
    std::string OlderPath() const { return m_path + kOlderSuffix; }

    // Appends one line (a line end is added; the line must hold none) and flushes it to disk.
    // Makes the folder (0700) and the file (0600) when they are missing. Returns an empty
    // text when the line is on disk, else what went wrong, for the user.
    std::string Append(const std::string& line) const;

    struct Contents
    {
        // The lines of the older file, then of the current one, oldest first, without their
        // line ends; empty lines left out.
        std::vector<std::string> lines;
        // Lines not returned: longer than kMaxLineBytes, or cut off by the read limit.
        std::size_t dropped = 0;
        bool exists = false; // whether either file exists
        std::string error;   // why a file that exists could not be read, else empty
    };

    // Reads both files. A file larger than a few rotation sizes (not one this class wrote)
    // is read from its last part only.
    Contents Read() const;

    // Decides on the journal's contents and appends what was decided, both under the
    // journal's exclusive lock, so that programs deciding at the same moment each see what
    // the others appended. decide returns the lines to append (none: nothing is written).
    // A missing journal is neither made nor decided on. Returns an empty text when done,
    // else what went wrong, for the user.
    using Decide = std::function<std::vector<std::string>(const Contents& contents)>;
    std::string Transact(const Decide& decide) const;

private:
    std::string m_path;
};
