/*
 * Writes a bundle's contents as a text with one line per entry, and checks such a text for form.
 * For compute(), a Walker lists the tree, hashes its files on several threads and prints the
 * sorted entries, in that order, because hashing holds pointers into the finished list. isSound()
 * works on the text alone, without looking at the disk: it checks line format, order and paths,
 * and follows links through the listed entries. The same tree gives the same bytes, so two
 * manifests can be compared directly.
 */
#include "update/Manifest.h"

#include <QFile>
#include <QHash>
#include <QList>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Used in both directions: Walker fills it from the disk, while isSound() sets only kind, path and
// target.
struct Entry {
    QByteArray path; // relative, raw bytes
    char kind = 'f';
    unsigned mode = 0;
    // Bytes hashed for a file, length of the target for a link, 0 for a folder.
    std::int64_t size = 0;
    QByteArray digest; // hex, files only
    QByteArray target; // links only
};

bool isExcluded(const QByteArray &path)
{
    // The manifest cannot hold its own digest, nor that of a signature made over it.
    return path == Manifest::signatureFolder || path == Manifest::manifestPath || path == Manifest::signaturePath;
}

QByteArray encode(const QByteArray &raw)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(raw.size());
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        // Spaces and line ends separate fields and lines, so they must not appear raw in a path;
        // '%' is escaped to keep the encoding reversible. "My App" becomes "My%20App", and the
        // byte 0xE9 becomes "%E9" from its halves 14 and 9.
        if (b < 0x21 || b > 0x7E || b == '%') {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<QByteArray> decode(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    // Accepts upper-case digits only, the form encode() writes: "%2F" is read, "%2f" is refused.
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x21 || b > 0x7E)
            return std::nullopt;
        if (b != '%') {
            out += text[i];
            continue;
        }
        // Two digits must follow: "%4" ends too early, while "%41" gives 4 * 16 + 1 = 65, the
        // letter A. The digits are then skipped by i += 2 and the loop's own step.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += char(hi * 16 + lo);
        i += 2;
    }
    return out;
}

class Walker {
public:
    explicit Walker(QByteArray root) : root(std::move(root)) {}

    bool walk(const QByteArray &relDir)
    {
        const QByteArray full = relDir.isEmpty() ? root : root + '/' + relDir;
        DIR *dir = ::opendir(full.constData());
        if (!dir)
            return fail("cannot list " + full);
        // Names are collected and the folder closed before going deeper, so a deep tree does not
        // hold one open descriptor per level.
        QList<QByteArray> names;
        while (const dirent *d = ::readdir(dir)) {
            const QByteArray name(d->d_name);
            if (name != "." && name != "..")
                names += name;
        }
        ::closedir(dir);
        for (const QByteArray &name : names) {
            const QByteArray rel = relDir.isEmpty() ? name : relDir + '/' + name;
            const QByteArray path = root + '/' + rel;
            struct stat st {};
            if (::lstat(path.constData(), &st) != 0)
                return fail("cannot read " + path);
            if (isExcluded(rel)) {
                // The signature folder gets no line of its own but is still walked, so that
                // anything in it besides the manifest and the signature is listed.
                if (rel == Manifest::signatureFolder && S_ISDIR(st.st_mode) && !walk(rel))
                    return false;
                continue;
            }
            Entry e;
            e.path = rel;
            e.mode = st.st_mode & 07777;
            if (S_ISDIR(st.st_mode)) {
                e.kind = 'd';
                entries.push_back(e);
                if (!walk(rel))
                    return false;
            } else if (S_ISREG(st.st_mode)) {
                e.kind = 'f';
                e.size = st.st_size; // only to schedule the big files first
                entries.push_back(e);
            } else if (S_ISLNK(st.st_mode)) {
                e.kind = 'l';
                QByteArray target(st.st_size > 0 ? st.st_size + 1 : 4096, Qt::Uninitialized);
                const ssize_t n = ::readlink(path.constData(), target.data(), target.size());
                // The buffer has one byte more than the reported length, so filling it completely
                // means that the target may be cut off.
                if (n < 0 || n >= target.size())
                    return fail("cannot read the link " + path);
                target.truncate(n);
                e.target = target;
                e.size = n;
                entries.push_back(e);
            } else {
                // Devices, sockets and pipes have no kind in the manifest, so a bundle with one
                // cannot be described at all.
                return fail("unusable entry " + path);
            }
        }
        return true;
    }

    bool hashFiles()
    {
        // These pointers lead into `entries`, which must not grow or be sorted until the threads
        // are done.
        std::vector<Entry *> files;
        for (Entry &e : entries) {
            if (e.kind == 'f')
                files.push_back(&e);
        }
        // Biggest first, so that no thread is left alone with a large file at the end.
        std::sort(files.begin(), files.end(), [](const Entry *a, const Entry *b) { return a->size > b->size; });
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        auto work = [&] {
            std::vector<unsigned char> buffer(1 << 20);
            // next++ gives each index to one thread only, so no two threads write to the same
            // entry and no lock is needed. A failure makes the others stop after their current
            // file.
            for (size_t i = next++; i < files.size() && !failed; i = next++) {
                if (!hashFile(*files[i], buffer))
                    failed = true;
            }
        };
        // hardware_concurrency() may return 0, which becomes 1; 16 becomes 8.
        const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
        std::vector<std::thread> pool;
        // Counts from 1 because the calling thread works too: three files on eight cores start two
        // threads. With no files none is started, and work() returns at once.
        for (size_t t = 1; t < std::min(threads, files.size()); ++t)
            pool.emplace_back(work);
        work();
        for (std::thread &t : pool)
            t.join();
        if (failed)
            return fail("cannot read a file of the bundle");
        return true;
    }

    QByteArray text()
    {
        // Sorts by raw path, as isSound() expects, not by the encoded one. The two differ: "a b"
        // comes before "a!b", but "a%20b" would come after it.
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.path < b.path; });
        QByteArray out = "quillmere-manifest 1\n";
        // The bundle folder itself comes first, outside the sorting, under the path ".".
        out += "d " + mode(rootMode) + " 0 - .\n";
        for (const Entry &e : entries) {
            // Five fields, such as "f 0755 5 DIGEST bin/x" for a file of 5 bytes. Folders and
            // links have "-" for the digest, and a link adds its target as a sixth field.
            out += e.kind;
            out += ' ' + mode(e.mode) + ' ' + QByteArray::number(qint64(e.size)) + ' ';
            out += e.kind == 'f' ? e.digest : QByteArray("-");
            out += ' ' + encode(e.path);
            if (e.kind == 'l')
                out += ' ' + encode(e.target);
            out += '\n';
        }
        return out;
    }

    // Octal with at least four digits: 0755 is written "0755", and with the set-user-ID bit
    // "4755".
    static QByteArray mode(unsigned m) { return QByteArray::number(m, 8).rightJustified(4, '0'); }

    bool fail(const QByteArray &why)
    {
        // Keeps the first reason, the one closest to the cause. Returning false lets callers
        // report and leave in one statement.
        if (error.isEmpty())
            error = QString::fromLocal8Bit(why);
        return false;
    }

    QByteArray root;
    unsigned rootMode = 0;
    std::vector<Entry> entries;
    QString error;

private:
    bool hashFile(Entry &e, std::vector<unsigned char> &buffer)
    {
        const QByteArray path = root + '/' + e.path;
        // A file replaced by a link since the walk makes open() fail instead of being followed.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        crypto_hash_sha256_state state;
        crypto_hash_sha256_init(&state);
        std::int64_t size = 0;
        for (;;) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n < 0) {
                ::close(fd);
                return false;
            }
            if (n == 0)
                break;
            crypto_hash_sha256_update(&state, buffer.data(), size_t(n));
            size += n;
        }
        ::close(fd);
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&state, digest);
        e.digest = QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex();
        // Replaces the size from lstat() with the bytes counted here, so that size and digest
        // describe the same reading.
        e.size = size;
        return true;
    }
};

} // namespace

std::optional<QByteArray> Manifest::compute(const QString &bundleDir, QString *error)
{
    // Returns 1 when the library is already set up, so calling it for each manifest is fine; only
    // a negative value is a failure.
    if (sodium_init() < 0)
        return std::nullopt;
    Walker walker(QFile::encodeName(bundleDir));
    struct stat st {};
    // lstat() does not follow links, so a link to a folder is refused as the bundle.
    bool ok = ::lstat(walker.root.constData(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!ok)
        walker.fail("not a folder: " + walker.root);
    walker.rootMode = st.st_mode & 07777;
    ok = ok && walker.walk(QByteArray()) && walker.hashFiles();
    if (!ok) {
        if (error)
            *error = walker.error;
        return std::nullopt;
    }
    return walker.text();
}

bool Manifest::isSound(const QByteArray &manifest, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QList<QByteArray> lines = manifest.split('\n');
    // The closing line end leaves an empty last piece, so the shortest manifest has three: the
    // header, the line for the bundle and that empty one.
    if (lines.size() < 3 || !lines.last().isEmpty() || lines.first() != "quillmere-manifest 1")
        return fail(QStringLiteral("not a manifest"));
    lines.removeFirst();
    lines.removeLast();

    QHash<QByteArray, Entry> byPath;
    QByteArray previous;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines.at(i).split(' ');
        // Line numbers in messages are i + 2, as the header is gone and i starts at 0. Mode, size
        // and digest are not looked at here; BundleVerification::verify() settles them by
        // comparing with a computed manifest.
        if (f.size() < 5 || f.at(0).size() != 1)
            return fail(QStringLiteral("malformed line %1").arg(i + 2));
        Entry e;
        e.kind = f.at(0).at(0);
        if ((e.kind == 'l') != (f.size() == 6) || (e.kind != 'l' && f.size() != 5)
            || (e.kind != 'd' && e.kind != 'f' && e.kind != 'l'))
            return fail(QStringLiteral("malformed line %1").arg(i + 2));
        const auto path = decode(f.at(4));
        if (!path || path->isEmpty())
            return fail(QStringLiteral("malformed path on line %1").arg(i + 2));
        e.path = *path;
        // The first line is neither stored nor remembered as `previous`, which is why the order
        // test below starts at i > 1.
        if (i == 0) {
            if (e.path != "." || e.kind != 'd')
                return fail(QStringLiteral("the bundle itself is not listed first"));
            continue;
        }
        // Tests the decoded path, so a slash written as "%2F" is caught as well. A zero byte would
        // cut the path short in system calls.
        if (e.path.startsWith('/') || e.path.contains('\0'))
            return fail(QStringLiteral("path outside the bundle: %1").arg(QString::fromUtf8(f.at(4))));
        for (const QByteArray &component : e.path.split('/')) {
            if (component.isEmpty() || component == "." || component == "..")
                return fail(QStringLiteral("path outside the bundle: %1").arg(QString::fromUtf8(f.at(4))));
        }
        // Strictly ascending, which rules out duplicates too: no entry can overwrite another in
        // byPath.
        if (i > 1 && !(previous < e.path))
            return fail(QStringLiteral("entries out of order at line %1").arg(i + 2));
        previous = e.path;
        if (e.kind == 'l') {
            const auto target = decode(f.at(5));
            if (!target)
                return fail(QStringLiteral("malformed link target on line %1").arg(i + 2));
            e.target = *target;
        }
        byPath.insert(e.path, e);
    }

    // Follows a link's target through the listed entries the way the kernel
    // would; false when it leaves the bundle, is absolute or loops.
    std::function<bool(QList<QByteArray> &, const QByteArray &, int &)> resolve =
        [&](QList<QByteArray> &where, const QByteArray &target, int &hops) {
            // `where` holds the components of the folder reached so far, empty for the bundle
            // itself, and is changed in place.
            if (target.isEmpty() || target.startsWith('/'))
                return false;
            for (const QByteArray &component : target.split('/')) {
                if (component.isEmpty() || component == ".")
                    continue;
                if (component == "..") {
                    // Going up from the bundle's own folder would leave it. A link at a/b/l starts
                    // in a/b: "../../x" ends at x, while "../../../x" fails here.
                    if (where.isEmpty())
                        return false;
                    where.removeLast();
                    continue;
                }
                where.append(component);
                // A component that is not a listed link just stays on the path; whether the target
                // exists is not tested.
                const auto it = byPath.constFind(where.join('/'));
                if (it != byPath.cend() && it->kind == 'l') {
                    // The count is shared by the nested calls, so two links that point at each
                    // other end here at the 41st hop instead of recursing forever.
                    if (++hops > 40)
                        return false;
                    where.removeLast();
                    // The link's name has been taken off again, so its target is followed from the
                    // folder that holds it; the remaining components go on from wherever that
                    // ends.
                    if (!resolve(where, it->target, hops))
                        return false;
                }
            }
            return true;
        };
    for (const Entry &e : std::as_const(byPath)) {
        if (e.kind != 'l')
            continue;
        // A relative target starts at the link's folder, so the link's own name is dropped from
        // the path.
        QList<QByteArray> where = e.path.split('/');
        where.removeLast();
        int hops = 0;
        if (!resolve(where, e.target, hops))
            return fail(QStringLiteral("link leads out of the bundle: %1").arg(QString::fromUtf8(e.path)));
    }
    return true;
}
