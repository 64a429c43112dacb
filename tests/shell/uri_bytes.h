// Names that are bytes, not text: files made under such names, the URIs that name them as drag
// sources, file managers and callers on the bus write them, and a check of which got a .gz.
#pragma once

#include "support/gzip_check.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>

namespace uri_bytes {

// One way of writing a URI for one of the files below, and the file it names (none: the URI is
// refused, its warning showing it as given).
struct TCase {
    const char* row;
    QByteArray host;  // between "file://" and the folder's path
    QByteArray name;  // after the folder's path, as the URI spells it
    std::string target;
};

// Every name a URI of the table could be misread as is a file too: each raw byte that is no
// UTF-8 read as U+FFFD, the overlong '/' read as a slash, the Latin-1 é read as UTF-8's.
inline const std::vector<std::string>& Files() {
    static const std::vector<std::string> files{
        "caf\xe9.txt",
        "caf\xc3\xa9.txt",
        "caf\xef\xbf\xbd.txt",
        "\xff\xfe-\x80.txt",
        "\xef\xbf\xbd\xef\xbf\xbd-\xef\xbf\xbd.txt",
        "x\xc0\xafy.txt",
        "x/y.txt",
        "x\xef\xbf\xbd\xef\xbf\xbdy.txt",
        "\xed\xa0\x80.txt",
        "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd.txt",
    };
    return files;
}

inline const std::vector<TCase>& Cases() {
    static const std::vector<TCase> cases{
        {"raw Latin-1", "", "caf\xe9.txt", "caf\xe9.txt"},
        {"raw invalid UTF-8", "", "\xff\xfe-\x80.txt", "\xff\xfe-\x80.txt"},
        {"raw overlong slash", "", "x\xc0\xafy.txt", "x\xc0\xafy.txt"},
        {"raw lone surrogate", "", "\xed\xa0\x80.txt", "\xed\xa0\x80.txt"},
        {"raw U+FFFD", "", "caf\xef\xbf\xbd.txt", "caf\xef\xbf\xbd.txt"},
        {"raw UTF-8", "", "caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        {"escaped Latin-1", "", "caf%E9.txt", "caf\xe9.txt"},
        {"escaped invalid UTF-8", "", "%FF%FE-%80.txt", "\xff\xfe-\x80.txt"},
        {"escaped overlong slash", "", "x%C0%AFy.txt", "x\xc0\xafy.txt"},
        {"escaped lone surrogate", "", "%ED%A0%80.txt", "\xed\xa0\x80.txt"},
        {"escaped U+FFFD", "", "caf%EF%BF%BD.txt", "caf\xef\xbf\xbd.txt"},
        // A host that is no name at all names no file here, whatever its path says.
        {"escaped host no name", "caf%E9", "caf%E9.txt", ""},
        {"raw host no name", "caf\xe9", "caf%E9.txt", ""},
    };
    return cases;
}

inline QByteArray Bytes(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// The case's URI for a file in `folder` (a name of plain ASCII, as a temporary folder's is).
inline QByteArray UriOf(const TCase& item, const QString& folder) {
    return "file://" + item.host + QUrl::fromLocalFile(folder).path(QUrl::FullyEncoded).toLatin1() + "/" + item.name;
}

// Whether a D-Bus string can carry the URI: only valid UTF-8 can.
inline bool IsUtf8(const QByteArray& bytes) { return QString::fromUtf8(bytes).toUtf8() == bytes; }

// Makes every file of the table in `folder`, each with bytes of its own; gives them by name.
inline std::map<std::string, std::vector<std::uint8_t>> MakeFiles(const std::string& folder) {
    std::map<std::string, std::vector<std::uint8_t>> made;
    ::mkdir((folder + "/x").c_str(), 0755);
    for (const std::string& name : Files()) {
        std::vector<std::uint8_t> bytes(name.begin(), name.end());
        bytes.insert(bytes.end(), 3000, static_cast<std::uint8_t>('a' + made.size()));
        testing_gzip::WriteAll(folder + "/" + name, bytes);
        made[name] = std::move(bytes);
    }
    return made;
}

// Empties `folder` as it goes, by the names' bytes: QTemporaryDir removes through QString, which
// cannot spell a name that is no UTF-8, and would leave the folder behind.
class TEmptiedAfter {
public:
    explicit TEmptiedAfter(std::string folder) : folder_(std::move(folder)) {}
    ~TEmptiedAfter() {
        ::nftw(
            folder_.c_str(),
            [](const char* path, const struct stat*, int, FTW* at) { return at->level > 0 ? ::remove(path) : 0; }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    TEmptiedAfter(const TEmptiedAfter&) = delete;
    TEmptiedAfter& operator=(const TEmptiedAfter&) = delete;

private:
    std::string folder_;
};

// The names under `folder`, folders included, as bytes; no name ever decoded.
inline std::set<std::string> NamesUnder(const std::string& folder, const std::string& prefix = {}) {
    std::set<std::string> names;
    DIR* dir = ::opendir((folder + "/" + prefix).c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.insert(prefix + name);
        struct stat info {};
        if (::lstat((folder + "/" + prefix + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            names.merge(NamesUnder(folder, prefix + name + "/"));
    }
    ::closedir(dir);
    return names;
}

// A name for a failure message, its bytes that are no plain ASCII escaped.
inline std::string Printable(const std::string& name) { return Bytes(name).toPercentEncoding("/").toStdString(); }

// What is wrong with `folder` after a batch of `target` alone: empty when only the target got a
// .gz that inflates to its bytes, only its source went (when `deleting`), and every other file
// still holds its own bytes.
inline std::string WhatWentWrong(const std::string& folder,
                                 const std::map<std::string, std::vector<std::uint8_t>>& made,
                                 const std::string& target, bool deleting = false) {
    std::set<std::string> expected{"x"};
    for (const auto& [name, bytes] : made) expected.insert(name);
    if (!target.empty()) expected.insert(target + ".gz");
    if (!target.empty() && deleting) expected.erase(target);
    const std::set<std::string> found = NamesUnder(folder);
    if (found != expected) {
        std::string wrong = "names now:";
        for (const std::string& name : found)
            if (!expected.contains(name)) wrong += " +" + Printable(name);
        for (const std::string& name : expected)
            if (!found.contains(name)) wrong += " -" + Printable(name);
        return wrong;
    }
    for (const auto& [name, bytes] : made)
        if (expected.contains(name) && testing_gzip::ReadAll(folder + "/" + name) != bytes)
            return "changed: " + Printable(name);
    if (target.empty()) return {};
    const std::string archive = folder + "/" + target + ".gz";
    const auto inflated = testing_gzip::Inflate(testing_gzip::ReadAll(archive), 31);
    if (!inflated || *inflated != made.at(target) || !testing_gzip::SystemGzipAccepts(archive))
        return "not the bytes of " + Printable(target) + " in its .gz";
    return {};
}

}  // namespace uri_bytes
