#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class QFileDevice;
class AtomicTemporaryFile;

// Crash-safe replacement of a file: the content goes to a temporary file in the target's
// folder, which is synced, closed, optionally checked and only then renamed over the
// target; the folder is synced last. A failure at any step, a killed process or a full
// disk leaves the previous target whole. The temporary file takes the old target's
// permissions, or the umask default for a new one.
//
// The temporary file is named ".<target name>.<process id>.XXXXXX". A process killed
// before the rename leaves it behind; the next write of the same target removes such
// leftovers whose process no longer runs.
//
// Every failure removes the temporary file and throws: the writer's and the check's own
// exceptions pass through unchanged, the helper's own failures throw AtomicFileError,
// whose text ends in the system's reason ("Can not write the file: No space left on
// device"). It never names the temporary file.
class AtomicFileError : public std::runtime_error
{
public:
    // Where it failed: the temporary file could not be made, written out (flush, sync,
    // close), or put in place (rename).
    enum class Stage
    {
        Create,
        Close,
        Commit
    };

    AtomicFileError(Stage stage, std::string const& what)
        : std::runtime_error(what)
        , mStage(stage)
    {}
    Stage GetStage() const { return mStage; }

private:
    Stage mStage;
};

// The same for a writer whose content arrives over time: the open temporary file beside the
// target (created at construction, with the mode rule above) becomes the target on Commit.
// Discard, or destruction without Commit, removes it and leaves the target as it was.
class AtomicFile
{
public:
    explicit AtomicFile(QString const& target);
    ~AtomicFile();
    AtomicFile(AtomicFile const&) = delete;
    AtomicFile& operator=(AtomicFile const&) = delete;

    // The open temporary file; valid until Commit or Discard. A write fails whole with the
    // system's reason in errorString(), never short without one.
    QFileDevice& Device();
    bool IsOpen() const;
    void Commit(std::function<bool(QString const&)> const& check = {});
    // Commit that never replaces: when the target exists (or appears meanwhile) it throws
    // AtomicFileError with Stage::Commit and the existing file stays untouched.
    void CommitNew(std::function<bool(QString const&)> const& check = {});
    void Discard();

private:
    void CommitAs(std::function<bool(QString const&)> const& check, bool replace);

    QString mTarget;
    std::unique_ptr<AtomicTemporaryFile> mpTemp;
};

// The system's reason for the failure of a device, empty when it reports none (the open
// temporary file above reports its first failed write, also a short one).
std::string device_error_text(QFileDevice const& device);

// Removes what writes of target killed before their commit left in its folder: the
// temporary files of processes that no longer run. Failures are ignored.
void remove_atomic_file_leftovers(QString const& target);

// Tests only: when set, runs with the target's path after the temporary file was written
// and closed, before its check and rename.
extern std::function<void(QString const& target)> g_atomic_file_before_check;

// Writes through writer (which gets the open temporary file) and, when given, calls check
// with the closed temporary file's path before the rename; a check that throws or returns
// false fails the save (false throws AtomicFileError with Stage::Close).
void write_file_atomically(QString const& target, std::function<void(QFileDevice&)> const& writer,
                           std::function<bool(QString const&)> const& check = {});
void write_file_atomically(QString const& target, QByteArray const& bytes,
                           std::function<bool(QString const&)> const& check = {});

// write_file_atomically for a file that must not exist yet (numbered or named saves into a
// shared folder): it never overwrites what another save put there first.
void write_new_file_atomically(QString const& target, std::function<void(QFileDevice&)> const& writer,
                               std::function<bool(QString const&)> const& check = {});
