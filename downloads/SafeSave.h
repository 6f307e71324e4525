#pragma once

#include <QString>

#include <functional>
#include <sys/types.h>

// Writing a file the user asked for without ever writing through what is
// planted at its name, and without two saves losing each other's file.
//
// The bytes go into a new hidden part file beside the final name (created
// exclusively, so never through a link). The final name is reserved when
// the save starts: an empty placeholder when nothing is there, else what is
// there (the file the user agreed to replace) is remembered. The part takes
// the name only while the name still holds what was reserved, by a rename,
// which replaces a link itself and never its target.
//
// Every running save is listed in a record in the user's data folder (its
// part file and placeholder, by device and inode), so that the next start
// removes exactly what a killed program left and nothing the user made.
namespace SafeSave {

class Writer {
public:
    Writer() = default;
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Starts a save to `path`.
    bool open(const QString &path);
    // Starts a save to the first name of "name", "name (2).ext", "name
    // (3).ext", ... in `folder` that is free on disk and not `taken`.
    bool openFree(const QString &folder, const QString &name, const std::function<bool(const QString &)> &taken);

    bool write(const char *bytes, qint64 count);
    // The part takes the final name; false (and nothing changed under the
    // name) when that name no longer holds what was reserved.
    bool commit();
    // Removes the part and the placeholder, if still ours.
    void discard();

    bool isOpen() const { return fd >= 0; }
    QString path() const { return finalPath; }
    QString partPath() const { return part; }
    // Why the last step failed, in words ("disk full", ...).
    QString errorString() const { return problem; }

private:
    bool openPart();
    bool stillReserved() const;
    void forget();

    int fd = -1;
    QString finalPath;
    QString part;
    QString problem;
    // What the final name held when the save started.
    bool placeholder = false; // our own empty file
    bool existed = false;     // something the user chose to replace
    dev_t device = 0;
    ino_t inode = 0;
    // The part file, as listed in the record (0 when it is not listed).
    dev_t partDevice = 0;
    ino_t partInode = 0;
    qint64 partBorn = -1;
    bool recorded = false;
};

// The text for an errno of a file operation; a full disk says so plainly.
QString describeError(int code);

// A name in a folder: "name", else "name (n).ext".
QString numberedName(const QString &name, int n);

// Removes what saves of a killed program left in `folder`: the part files
// the record lists that no running save holds, and their placeholders while
// still empty, each only while it is the very file the save made (device
// and inode). Nothing else is touched; a damaged or missing record removes
// nothing. Returns how many files were removed.
int removeLeftParts(const QString &folder);
// The same for every folder the record names (done once at start).
int removeLeftFiles();

// Where the record of running saves is kept.
QString recordPath();

} // namespace SafeSave
