#include "skiffhand/workbook/zip_package.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace skiffhand::workbook {

namespace {

std::string lower_ascii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string without_leading_slash(const std::string& name) {
    return (!name.empty() && name.front() == '/') ? name.substr(1) : name;
}

std::string zip_error_text(zip_error_t* error) {
    const char* text = zip_error_strerror(error);
    return text ? text : "unknown";
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const {
        if (archive) zip_discard(archive);
    }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

// Opens `bytes` as an archive on a buffer source. Read-only archives read `bytes` in place (they
// must outlive the archive); with `source_out` the source works on a copy and is kept alive past
// zip_close so the written archive can be read back from it.
ArchivePtr open_archive(const QByteArray& bytes, int flags, zip_source_t** source_out) {
    zip_error_t error;
    zip_error_init(&error);
    // A source that is written to owns its first buffer: libzip frees it when the written
    // archive replaces it, so it gets a malloc'd copy rather than the caller's bytes.
    void* data = nullptr;
    const bool writable = source_out != nullptr && !bytes.isEmpty();
    if (writable) {
        data = std::malloc(static_cast<size_t>(bytes.size()));
        if (!data) throw WorkbookError("内存不足，无法生成 Excel 文件内容");
        std::memcpy(data, bytes.constData(), static_cast<size_t>(bytes.size()));
    } else if (!bytes.isEmpty()) {
        data = const_cast<char*>(bytes.constData());
    }
    zip_source_t* source = zip_source_buffer_create(data, static_cast<zip_uint64_t>(bytes.size()),
                                                    writable ? 1 : 0, &error);
    if (!source) {
        if (writable) std::free(data);
        const std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        throw WorkbookError("无法读取 Excel 文件: " + text);
    }
    // A failed open leaves the source to its creator, a successful one takes it over.
    zip_t* archive = zip_open_from_source(source, flags, &error);
    if (!archive) {
        const std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        throw WorkbookError("不是有效的 Excel 文件（.xlsx）: " + text);
    }
    zip_error_fini(&error);
    if (source_out) {
        zip_source_keep(source);  // outlives the archive
        *source_out = source;
    }
    return ArchivePtr(archive);
}

// Limits of inflating a part. A workbook's XML compresses about ten to fifty times; a part that
// inflates far more than that, or beyond the caps, is a damaged file or a zip bomb, and is given up
// while it streams, before it fills the memory.
constexpr zip_uint64_t kMaxPartBytes = 128ULL * 1024 * 1024;
constexpr zip_uint64_t kMaxPackageBytes = 256ULL * 1024 * 1024;
constexpr zip_uint64_t kRatioCheckFrom = 8ULL * 1024 * 1024;
constexpr zip_uint64_t kMaxRatio = 200;

[[noreturn]] void too_big(const std::string& name) {
    throw WorkbookError("Excel 文件过大或已损坏：部件 " + name + " 解压后过大");
}

QByteArray read_source(zip_source_t* source) {
    QByteArray out;
    if (zip_source_open(source) < 0) throw WorkbookError("无法生成 Excel 文件内容");
    char buffer[64 * 1024];
    for (;;) {
        const zip_int64_t n = zip_source_read(source, buffer, sizeof buffer);
        if (n < 0) {
            zip_source_close(source);
            throw WorkbookError("无法生成 Excel 文件内容");
        }
        if (n == 0) break;
        out.append(buffer, static_cast<int>(n));
    }
    zip_source_close(source);
    return out;
}

}  // namespace

ZipPackage ZipPackage::from_bytes(const QByteArray& bytes) {
    ZipPackage package;
    package.original_ = bytes;
    ArchivePtr archive = open_archive(package.original_, ZIP_RDONLY, nullptr);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    zip_uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw_name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        if (!raw_name) continue;
        const std::string name = raw_name;
        std::string data;
        if (name.empty() || name.back() != '/') {
            zip_stat_t st;
            zip_stat_init(&st);
            zip_uint64_t packed = 0;
            if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(i), 0, &st) == 0) {
                if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxPartBytes) too_big(name);
                if (st.valid & ZIP_STAT_COMP_SIZE) packed = st.comp_size;
            }
            zip_file_t* file = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(i), 0);
            if (!file)
                throw WorkbookError("Excel 文件已损坏，无法读取部件 " + name + ": " +
                                    zip_strerror(archive.get()));
            char buffer[64 * 1024];
            zip_int64_t n;
            bool oversized = false;
            while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) {
                data.append(buffer, static_cast<size_t>(n));
                const zip_uint64_t size = data.size();
                if (size > kMaxPartBytes || total + size > kMaxPackageBytes ||
                    (size > kRatioCheckFrom && size / std::max<zip_uint64_t>(packed, 1) > kMaxRatio)) {
                    oversized = true;
                    break;
                }
            }
            const bool failed = n < 0;
            zip_fclose(file);
            if (oversized) too_big(name);
            if (failed) throw WorkbookError("Excel 文件已损坏，无法读取部件 " + name);
            total += data.size();
        }
        package.names_.push_back(name);
        package.by_lower_[lower_ascii(without_leading_slash(name))] = name;
        package.data_[name] = std::move(data);
    }
    return package;
}

const std::string* ZipPackage::find(const std::string& name) const {
    const auto it = by_lower_.find(lower_ascii(without_leading_slash(name)));
    if (it == by_lower_.end()) return nullptr;
    return &data_.at(it->second);
}

std::string ZipPackage::stored_name(const std::string& name) const {
    const auto it = by_lower_.find(lower_ascii(without_leading_slash(name)));
    return it == by_lower_.end() ? without_leading_slash(name) : it->second;
}

bool ZipPackage::has_part(const std::string& name) const { return find(name) != nullptr; }

const std::string& ZipPackage::part(const std::string& name) const {
    const std::string* data = find(name);
    if (!data) throw WorkbookError("Excel 文件缺少部件: " + without_leading_slash(name));
    return *data;
}

std::vector<std::string> ZipPackage::part_names() const { return names_; }

void ZipPackage::put_part(const std::string& name, std::string data) {
    const std::string stored = stored_name(name);
    if (!data_.count(stored)) {
        names_.push_back(stored);
        by_lower_[lower_ascii(stored)] = stored;
    }
    data_[stored] = std::move(data);
    if (std::find(changed_.begin(), changed_.end(), stored) == changed_.end())
        changed_.push_back(stored);
}

QByteArray ZipPackage::to_bytes() const {
    if (changed_.empty()) return original_;
    // libzip rewrites the archive into the buffer source on close; entries that were not
    // replaced are copied with their compressed data untouched.
    zip_source_t* target = nullptr;
    ArchivePtr archive =
        open_archive(original_, original_.isEmpty() ? (ZIP_CREATE | ZIP_TRUNCATE) : 0, &target);
    std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> target_guard(target, zip_source_free);
    for (const std::string& name : changed_) {
        const std::string& data = data_.at(name);
        zip_source_t* source = zip_source_buffer(archive.get(), data.data(), data.size(), 0);
        if (!source) throw WorkbookError("无法生成 Excel 文件内容: " + name);
        const zip_int64_t existing = zip_name_locate(archive.get(), name.c_str(), 0);
        zip_int64_t index = existing;
        if (existing >= 0) {
            if (zip_file_replace(archive.get(), static_cast<zip_uint64_t>(existing), source, 0) < 0) {
                zip_source_free(source);
                throw WorkbookError("无法生成 Excel 文件内容: " + name);
            }
        } else {
            index = zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                zip_source_free(source);
                throw WorkbookError("无法生成 Excel 文件内容: " + name);
            }
        }
        zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }
    zip_t* raw = archive.release();
    if (zip_close(raw) < 0) {
        const std::string text = zip_strerror(raw);
        zip_discard(raw);
        throw WorkbookError("无法生成 Excel 文件内容: " + text);
    }
    return read_source(target);
}

}  // namespace skiffhand::workbook
