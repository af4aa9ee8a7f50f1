/*
 * Packs files and folders into ZIP archives, doing the compression, CRC and encryption itself and
 * handing minizip finished raw data. The compress functions go through with_archive, which checks
 * the arguments, opens the archive, runs the given step and closes it again. A folder is walked
 * recursively down to zip_add_file, which pushes one file block by block through an entry_writer.
 * The first error code stops the walk and is passed up to the caller. The wide-character variants
 * convert their texts to UTF-8 and call the plain ones. The remaining helpers deal with paths,
 * folders and DOS time stamps.
 */
#include "orv/zip/zip_helper.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>

namespace {

constexpr size_t kCopyBlock = 4096;

// ---- traditional PKWARE encryption ------------------------------------------------
// Written here rather than through minizip's password support: the Debian
// build of minizip reads zlib's CRC table with the wrong element width, and
// its encrypted entries do not decrypt anywhere else.

struct crc_table {
    uint32_t v[256];
    crc_table() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            // Eight shifts, one for each bit of n. For n = 128 the first seven move the bit down
            // to 1, and the eighth gives 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            v[n] = c;
        }
    }
};

// One bare CRC step, without the inversion that zlib's crc32 does before and after, because the
// cipher keys are defined on the bare step.
uint32_t crc_byte(uint32_t crc, uint8_t b) {
    static const crc_table table;
    return table.v[(crc ^ b) & 0xff] ^ (crc >> 8);
}

// The state of the cipher for one entry. Its three keys move on with every byte, so an entry needs
// a fresh object and its bytes must pass exactly once and in order. The password must not be null.
class pkware_cipher {
public:
    explicit pkware_cipher(const char* password) {
        for (const char* p = password; *p; ++p) update(static_cast<uint8_t>(*p));
    }
    uint8_t encrypt(uint8_t plain) {
        // With k2_ at its starting value 0x34567890, t is 0x7892 and the byte mixed into the plain
        // one is 0xAB. As t has at most 16 bits, the product fits into 32.
        const uint32_t t = (k2_ | 2) & 0xffff;
        const uint8_t c = plain ^ static_cast<uint8_t>((t * (t ^ 1)) >> 8);
        // The keys advance by the plain byte and after it has been encrypted, so that a reader,
        // who has the plain byte after decrypting, can follow.
        update(plain);
        return c;
    }

private:
    void update(uint8_t c) {
        // The order matters: k1_ takes in the new k0_, and k2_ the top byte of the new k1_. The
        // arithmetic wraps at 32 bits, as the method requires.
        k0_ = crc_byte(k0_, c);
        k1_ = (k1_ + (k0_ & 0xff)) * 134775813u + 1;
        k2_ = crc_byte(k2_, static_cast<uint8_t>(k1_ >> 24));
    }
    uint32_t k0_ = 0x12345678u, k1_ = 0x23456789u, k2_ = 0x34567890u;
};

// One entry's data on its way into the archive: deflated (raw) or stored,
// then encrypted when a password is set, and written into minizip's raw
// entry. The CRC and length of the plain data are counted on the way.
class entry_writer {
public:
    // With a password the constructor already writes to the archive, so the entry must be open by
    // then. A failure there is kept in error_ and reported by start().
    entry_writer(zipFile zf, int level, const char* password, uint32_t crc_for_header)
        : zf_(zf), level_(level), out_(kCopyBlock * 2) {
        if (password) {
            cipher_.reset(new pkware_cipher(password));
            uint8_t header[12];
            std::random_device rd;
            for (int i = 0; i < 11; ++i) header[i] = static_cast<uint8_t>(rd());
            // The last header byte is the top byte of the plain data's CRC, by which a reader can
            // test the password: 0x1A for 0x1A2B3C4D. The CRC must therefore be known before the
            // data is written. The 12 bytes are encrypted but do not count in crc_ or size_.
            header[11] = static_cast<uint8_t>(crc_for_header >> 24);
            put(header, sizeof(header));
        }
    }
    ~entry_writer() {
        if (deflating_) deflateEnd(&zs_);
    }
    bool start() {
        if (level_ == 0) return error_ == 0;
        std::memset(&zs_, 0, sizeof(zs_));
        // Negative window bits give a raw deflate stream without zlib's header and trailer, which
        // is the form a ZIP entry holds.
        if (deflateInit2(&zs_, level_, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
        deflating_ = true;
        return error_ == 0;
    }
    bool write(const uint8_t* data, size_t n) {
        crc_ = static_cast<uint32_t>(crc32(crc_, data, static_cast<uInt>(n)));
        size_ += n;
        if (level_ == 0) return put(data, n);
        zs_.next_in = const_cast<Bytef*>(data);
        zs_.avail_in = static_cast<uInt>(n);
        return pump(Z_NO_FLUSH);
    }
    // Needed after the last write, and for folders and empty files too: an entry marked as
    // deflated must hold a complete stream even without data.
    bool finish() { return level_ == 0 ? error_ == 0 : pump(Z_FINISH); }
    uint32_t crc() const { return crc_; }
    uint64_t size() const { return size_; }
    int error() const { return error_; }

private:
    // Runs deflate until it has nothing more to give. When not finishing, space left in the output
    // means that all input was taken; when finishing, the end of the stream must be reached.
    // Z_BUF_ERROR is no failure here: it can follow a call that filled the buffer exactly.
    bool pump(int flush) {
        for (;;) {
            zs_.next_out = out_.data();
            zs_.avail_out = static_cast<uInt>(out_.size());
            const int r = deflate(&zs_, flush);
            if (r == Z_STREAM_ERROR) return false;
            const size_t have = out_.size() - zs_.avail_out;
            if (have && !put(out_.data(), have)) return false;
            if (flush == Z_FINISH ? r == Z_STREAM_END : zs_.avail_out != 0) return true;
        }
    }
    bool put(const uint8_t* data, size_t n) {
        // An error sticks: after one failed write nothing more goes into the entry.
        if (error_) return false;
        if (cipher_) {
            enc_.resize(n);
            for (size_t i = 0; i < n; ++i) enc_[i] = cipher_->encrypt(data[i]);
            data = enc_.data();
        }
        const int r = zipWriteInFileInZip(zf_, data, static_cast<unsigned>(n));
        if (r != ZIP_OK) error_ = ZIP_ERR_FILE;
        return r == ZIP_OK;
    }

    zipFile zf_;
    int level_;
    std::unique_ptr<pkware_cipher> cipher_;
    z_stream zs_;
    bool deflating_ = false;
    std::vector<uint8_t> out_;
    std::vector<uint8_t> enc_;
    uint32_t crc_ = 0;
    uint64_t size_ = 0;
    int error_ = 0;
};

// Opens a regular file for reading without following a link and without
// waiting on a FIFO; -1 with errno set (ELOOP for a link, EINVAL for
// anything that is not a regular file).
int open_regular(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // The type is checked on the open descriptor, so it belongs to the very file that will be
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close(), which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Reads a whole regular file through `fn(block, n)` in 4096-byte blocks.
// 0, ZIP_ERR_FILE on a read error or a refused block, ZIP_ERR_MEMORY, or
// the errno of a failed open.
template <class Fn>
int read_blocks(const char* path, Fn fn) {
    const int fd = open_regular(path);
    if (fd < 0) return errno ? errno : ZIP_ERR_FILE;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[kCopyBlock]);
    if (!buf) {
        ::close(fd);
        return ZIP_ERR_MEMORY;
    }
    int result = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf.get(), kCopyBlock);
        // A signal interrupted the read before any data came, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = ZIP_ERR_FILE;
            break;
        }
        if (n == 0) break;
        if (!fn(buf.get(), static_cast<size_t>(n))) {
            result = ZIP_ERR_FILE;
            break;
        }
    }
    ::close(fd);
    return result;
}

// Adds one file or folder entry. The name, the time and, with a password, the CRC are worked out
// before the entry is opened, so a failure there leaves no half entry in the archive. An encrypted
// file is read twice, first for its CRC and then for its data.
int zip_add_file(zipFile zf, const char* path, bool is_folder, const char* base, const char* password, int level) {
    std::string name;
    int ret = zip_entry_name(path, is_folder, base, &name);
    if (ret != 0) return ret;
    uint32_t dos_time = 0;
    if (!zip_file_time(path, is_folder, &dos_time)) return ZIP_ERR_FILE;
    zip_fileinfo info;
    std::memset(&info, 0, sizeof(info));
    info.dosDate = dos_time;

    uint32_t crc = 0;
    if (!is_folder && password && !zip_file_crc(path, &crc)) return ZIP_ERR_FILE;
    const int zip64 = !is_folder && zip_is_large_file(path) ? 1 : 0;
    // Raw entries: the data is deflated and encrypted here. Flag bit 0 marks
    // an encrypted entry, bit 11 a name in UTF-8.
    uLong flags = password ? 0x1 : 0;
    for (unsigned char ch : name)
        if (ch >= 0x80) flags |= 0x800;
    // In raw mode minizip stores the bytes as they come. It is given no password, and it gets the
    // plain size and the CRC when the entry is closed.
    ret = zipOpenNewFileInZip4_64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, level > 0 ? Z_DEFLATED : 0,
                                  level, 1, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags, zip64);
    if (ret != ZIP_OK) return ret;
    entry_writer w(zf, level, password, crc);
    int result = w.start() ? 0 : ZIP_ERR_FILE;
    if (result == 0 && !is_folder)
        result = read_blocks(path, [&](const uint8_t* b, size_t n) { return w.write(b, n); });
    if (result == 0 && !w.finish()) result = ZIP_ERR_FILE;
    // The entry is closed after a failure as well, so that the archive can still be finished; the
    // earlier error wins over the result of closing.
    const int closed = zipCloseFileInZipRaw64(zf, w.size(), w.crc());
    return result != 0 ? result : closed;
}

int zip_add_folder(zipFile zf, const std::string& folder, const char* base, const char* password, int level) {
    std::vector<zip_list_entry> entries;
    // The whole list is read before anything is added, so no folder handle stays open during the
    // recursion. Links are not in the list, so a link to a parent folder cannot make it endless.
    if (!zip_list_folder(folder.c_str(), &entries)) return ZIP_ERR_FILE;
    std::string a = folder, b = base ? base : "";
    while (a.size() > 1 && a.back() == '/') a.pop_back();
    while (b.size() > 1 && b.back() == '/') b.pop_back();
    // The base folder gets no entry of its own, as its name would be empty once the base is cut
    // off. With base "/data/pics" the folder "/data/pics/old" becomes "old/", while "/data/pics"
    // itself is left out. Trailing slashes do not affect the comparison.
    if (a != b) {
        const int ret = zip_add_file(zf, folder.c_str(), true, base, password, level);
        if (ret != 0) return ret;
    }
    for (const zip_list_entry& e : entries) {
        const int ret = e.is_folder ? zip_add_folder(zf, e.path, base, password, level)
                                    : zip_add_file(zf, e.path.c_str(), false, base, password, level);
        if (ret != 0) return ret;
    }
    return 0;
}

// Opens the archive for the checked arguments, runs `add` and closes it.
template <class Fn>
int with_archive(const char* zip_path, int level, int mode, Fn add) {
    std::string path;
    if (!zip_archive_path(zip_path, &path)) return ZIP_ERR_PARAM;
    int ret = zip_check_args(path.c_str(), &level, &mode);
    if (ret != 0) return ret;
    zipFile zf = zipOpen64(path.c_str(), zip_open_mode(mode));
    if (!zf) return -1;
    ret = add(zf, level);
    // Closing writes the archive's directory of entries, so it happens even when adding failed;
    // the error from adding is the one returned.
    const int closed = zipClose(zf, nullptr);
    return ret != 0 ? ret : closed;
}

std::string opt_text(const wchar_t* text, bool* ok) {
    bool one = true;
    std::string out = zip_to_ansi(text, &one);
    // The flag is lowered but not raised here, so one flag can gather the results of several
    // conversions.
    if (!one) *ok = false;
    return out;
}

}  // namespace

bool zip_archive_path(const char* zip_path, std::string* out) {
    if (!zip_path || !*zip_path) return false;
    std::string path = zip_path;
    // A dot anywhere in the path, folder names included, counts as an extension: "backup" becomes
    // "backup.zip", "backup.dat" stays. The length is checked with the suffix added.
    if (path.find('.') == std::string::npos) path += ".zip";
    if (path.size() > kZipMaxPath) return false;
    *out = path;
    return true;
}

// Corrects level and mode in place. A level outside 0 to 9 becomes 1. Asking for both create and
// append is refused, appending to a missing archive turns into creating it, and with neither flag
// an existing archive is refused rather than replaced.
int zip_check_args(const char* zip_path, int* level, int* mode) {
    if (*level < 0 || *level > 9) *level = 1;
    if ((*mode & ZIP_MODE_CREATE) && (*mode & ZIP_MODE_APPEND)) return ZIP_ERR_PARAM;
    const bool exists = zip_file_exists(zip_path);
    if (*mode & ZIP_MODE_APPEND) {
        if (!exists) *mode = ZIP_MODE_CREATE;
    } else if (!(*mode & ZIP_MODE_CREATE)) {
        if (exists) return ZIP_ERR_PARAM;
        *mode = ZIP_MODE_CREATE;
    }
    return 0;
}

int zip_open_mode(int mode) { return mode == ZIP_MODE_APPEND ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE; }

bool zip_join_path(const char* folder, const char* name, std::string* out) {
    if (!folder || !name) return false;
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    if (path.size() > kZipMaxPath) return false;
    *out = path;
    return true;
}

bool zip_list_folder(const char* folder, std::vector<zip_list_entry>* out) {
    out->clear();
    if (!folder) return false;
    DIR* dir = ::opendir(folder);
    if (!dir) return false;
    bool ok = true;
    while (struct dirent* d = ::readdir(dir)) {
        // Following these two names would make the walk through the folders endless.
        if (!std::strcmp(d->d_name, ".") || !std::strcmp(d->d_name, "..")) continue;
        zip_list_entry e;
        // A path that is too long fails the whole listing, so nothing is left out silently for
        // that reason. An item that vanishes before lstat is just skipped.
        if (!zip_join_path(folder, d->d_name, &e.path)) {
            ok = false;
            break;
        }
        struct stat st;
        if (::lstat(e.path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            e.is_folder = true;
        else if (!S_ISREG(st.st_mode))
            continue;  // links, FIFOs, sockets, devices
        out->push_back(std::move(e));
    }
    ::closedir(dir);
    return ok;
}

bool zip_file_exists(const char* path) {
    if (!path) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

bool zip_is_folder(const char* path) {
    struct stat st;
    return path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool zip_file_time(const char* path, bool is_folder, uint32_t* dos_time) {
    struct stat st;
    // A file is never looked at through a link; a folder's time is its own.
    if (!path || (is_folder ? ::stat(path, &st) : ::lstat(path, &st)) != 0) return false;
    struct tm lt;
    if (!localtime_r(&st.st_mtime, &lt)) return false;
    int year = lt.tm_year + 1900;
    // The DOS year has 7 bits and counts from 1980, so earlier years are raised to it; month and
    // day stay.
    if (year < 1980) year = 1980;
    const uint32_t date = static_cast<uint32_t>(((year - 1980) << 9) | ((lt.tm_mon + 1) << 5) | lt.tm_mday);
    // Seconds are kept in steps of two. 15 March 2024, 14:30:20 gives the date 0x586F and the time
    // 0x73CA, together 0x586F73CA.
    const uint32_t time = static_cast<uint32_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec / 2));
    *dos_time = (date << 16) | time;
    return true;
}

bool zip_file_crc(const char* path, uint32_t* crc) {
    uLong c = crc32(0L, Z_NULL, 0);
    const int ret = read_blocks(path, [&](const uint8_t* b, size_t n) {
        c = crc32(c, b, static_cast<uInt>(n));
        return true;
    });
    if (ret != 0) return false;
    *crc = static_cast<uint32_t>(c);
    return true;
}

bool zip_is_large_file(const char* path) {
    struct stat st;
    // 0xFFFFFFFF itself counts as large, because that value in a 32-bit size field marks a ZIP64
    // entry.
    return path && ::lstat(path, &st) == 0 && static_cast<uint64_t>(st.st_size) >= 0xFFFFFFFFull;
}

// Gives UTF-8. Each wide character must be a full code point: a surrogate or a value above
// 0x10FFFF refuses the whole text with an empty result and ok set to false. Null gives an empty
// text and counts as converted. U+20AC, for example, takes the three-byte branch and becomes E2 82
// AC.
std::string zip_to_ansi(const wchar_t* text, bool* ok) {
    if (ok) *ok = true;
    std::string out;
    if (!text) return out;
    for (const wchar_t* p = text; *p; ++p) {
        const uint32_t c = static_cast<uint32_t>(*p);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            if (ok) *ok = false;
            return std::string();
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

int zip_entry_name(const char* path, bool is_folder, const char* base, std::string* out) {
    if (!path) return ZIP_ERR_PARAM;
    std::string name = path;
    if (name.size() > kZipMaxPath) return ZIP_ERR_PARAM;
    // A trailing slash is what marks an entry as a folder in a ZIP archive.
    if (is_folder && (name.empty() || name.back() != '/')) name += '/';
    if (base) {
        const size_t n = std::strlen(base);
        // The base must be a literal prefix. "/data/pics/a.jpg" with base "/data" leaves "/a.jpg",
        // and the slash is removed below because entry names are relative.
        if (name.compare(0, n, base) != 0) return ZIP_ERR_PARAM;
        name.erase(0, n);
    } else {
        std::string trimmed = name;
        // Without the folder's own trailing slash the search finds the one before its name, so
        // "/a/b/" gives "b/" and not an empty name.
        if (is_folder) trimmed.pop_back();
        const size_t slash = trimmed.find_last_of('/');
        if (slash != std::string::npos) name.erase(0, slash + 1);
    }
    size_t lead = 0;
    while (lead < name.size() && (name[lead] == '/' || name[lead] == '\\')) ++lead;
    name.erase(0, lead);
    *out = name;
    return 0;
}

bool zip_make_folder(const char* path) {
    if (!path || !*path) return false;
    if (::mkdir(path, 0755) == 0) return true;
    // Creating comes first and the check after, so a folder made by someone else in between still
    // counts as success. A file of that name does not.
    return errno == EEXIST && zip_is_folder(path);
}

bool zip_make_folders(const char* path) {
    if (!path || !*path) return false;
    const std::string p = path;
    // Starting at 1 keeps the leading slash of an absolute path from giving an empty prefix:
    // "/a/b" makes "/a" and then "/a/b". Folders made before a failure stay.
    for (size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            const std::string prefix = p.substr(0, i);
            if (!zip_make_folder(prefix.c_str())) return false;
        }
    }
    return true;
}

bool zip_set_file_time(const char* path, uint32_t dos_time) {
    if (!path) return false;
    struct tm lt;
    std::memset(&lt, 0, sizeof(lt));
    const uint32_t date = dos_time >> 16, time = dos_time & 0xFFFF;
    // Undoes the packing of zip_file_time. The years count from 1980 and tm_year from 1900, hence
    // the 80.
    lt.tm_year = static_cast<int>((date >> 9) & 0x7F) + 80;
    lt.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
    lt.tm_mday = static_cast<int>(date & 0x1F);
    lt.tm_hour = static_cast<int>((time >> 11) & 0x1F);
    lt.tm_min = static_cast<int>((time >> 5) & 0x3F);
    lt.tm_sec = static_cast<int>((time & 0x1F) * 2);
    // Lets mktime find out whether summer time applied on that date; a fixed value could shift the
    // result by an hour.
    lt.tm_isdst = -1;
    const time_t t = std::mktime(&lt);
    if (t == static_cast<time_t>(-1)) return false;
    struct timespec ts[2];
    ts[0].tv_sec = 0;
    // Leaves the access time as it is; just the modification time is set.
    ts[0].tv_nsec = UTIME_OMIT;
    ts[1].tv_sec = t;
    ts[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path, ts, 0) == 0;
}

int zip_compress_folder(const char* zip_path, const char* folder, const char* base, const char* password, int level,
                        int mode) {
    if (!zip_path || !folder) return ZIP_ERR_PARAM;
    const std::string source = folder;
    // Without a base the names are relative to the folder itself: "/data/pics/a/b.jpg" from
    // "/data/pics" becomes "a/b.jpg".
    const char* cut = base ? base : folder;
    return with_archive(zip_path, level, mode,
                        [&](zipFile zf, int lv) { return zip_add_folder(zf, source, cut, password, lv); });
}

int zip_compress_folder_w(const wchar_t* zip_path, const wchar_t* folder, const wchar_t* base, const wchar_t* password,
                          int level, int mode) {
    bool ok = true;
    const std::string z = opt_text(zip_path, &ok), f = opt_text(folder, &ok), b = opt_text(base, &ok),
                      p = opt_text(password, &ok);
    if (!ok) return -1;
    // A null text was converted to an empty one, so the original pointers decide what is passed
    // on. Null must stay null: it means no password, or the default base.
    return zip_compress_folder(zip_path ? z.c_str() : nullptr, folder ? f.c_str() : nullptr, base ? b.c_str() : nullptr,
                               password ? p.c_str() : nullptr, level, mode);
}

int zip_compress_file(const char* zip_path, const char* file, const char* password, int level, int mode) {
    if (!zip_path || !file) return ZIP_ERR_PARAM;
    return with_archive(zip_path, level, mode,
                        [&](zipFile zf, int lv) { return zip_add_file(zf, file, false, nullptr, password, lv); });
}

int zip_compress_file_w(const wchar_t* zip_path, const wchar_t* file, const wchar_t* password, int level, int mode) {
    bool ok = true;
    const std::string z = opt_text(zip_path, &ok), f = opt_text(file, &ok), p = opt_text(password, &ok);
    if (!ok) return -1;
    return zip_compress_file(zip_path ? z.c_str() : nullptr, file ? f.c_str() : nullptr, password ? p.c_str() : nullptr,
                             level, mode);
}

int zip_compress_files(const char* zip_path, const std::vector<std::string>& files, const char* base,
                       const char* password, int level, int mode) {
    if (!zip_path || files.empty()) return ZIP_ERR_PARAM;
    return with_archive(zip_path, level, mode, [&](zipFile zf, int lv) {
        for (const std::string& f : files) {
            const int fd = open_regular(f.c_str());
            // A listed file that is missing, unreadable, a link or not a regular file is skipped
            // without an error. Once zip_add_file has started on a file, a failure ends the whole
            // run.
            if (fd < 0) continue;
            ::close(fd);
            const int ret = zip_add_file(zf, f.c_str(), false, base, password, lv);
            if (ret != 0) return ret;
        }
        return 0;
    });
}

int zip_compress_files_w(const wchar_t* zip_path, const std::vector<std::wstring>& files, const wchar_t* base,
                         const wchar_t* password, int level, int mode) {
    bool ok = true;
    const std::string z = opt_text(zip_path, &ok), b = opt_text(base, &ok), p = opt_text(password, &ok);
    std::vector<std::string> list;
    for (const std::wstring& f : files) list.push_back(opt_text(f.c_str(), &ok));
    // One name that cannot be converted refuses the whole list, before the archive is touched.
    if (!ok) return -1;
    return zip_compress_files(zip_path ? z.c_str() : nullptr, list, base ? b.c_str() : nullptr,
                              password ? p.c_str() : nullptr, level, mode);
}
