// The stand-in update library: the program's update ABI over a feed folder (see README.md).

#include "features/app_update/update_library_abi.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtEndian>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
// extern "C" keeps the exported names unmangled, so the program can find these functions by their
// plain names.
#define STANDIN_EXPORT extern "C" __declspec(dllexport)
#else
#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Set by ovrel_update_set_post and read from the worker threads; while it is null, send drops the
// message.
std::atomic<OvrelUpdatePost> post{nullptr};
// Guards issuedTokens, since calls run on separate threads and may overlap.
std::mutex tokensMutex;
// Filled by downloadEvents and looked up by updateAndRestart. It lives in memory only, so a token
// does not outlast the process that issued it.
std::set<std::string> issuedTokens; // "token|version|sha256"

struct Asset
{
    std::string packageId, version, type, fileName, sha1, sha256;
    uint64_t size = 0;
    std::string notesMarkdown, notesHtml;
};

// --- bytes ---

void putI32(std::string &out, int32_t value)
{
    // The byte order is little endian whatever the host uses: 1 becomes 01 00 00 00.
    char raw[4];
    qToLittleEndian(value, raw);
    out.append(raw, 4);
}

void putU64(std::string &out, uint64_t value)
{
    char raw[8];
    qToLittleEndian(value, raw);
    out.append(raw, 8);
}

void putI16(std::string &out, int16_t value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    out.append(raw, 2);
}

// The length counts bytes, not characters, and no terminator follows: "abc" becomes 03 00 00 00 61
// 62 63.
void putText(std::string &out, const std::string &text)
{
    putI32(out, static_cast<int32_t>(text.size()));
    out += text;
}

// The field order is the wire format and must stay in step with Reader::asset.
void putAsset(std::string &out, const Asset &a)
{
    for (const std::string *field : {&a.packageId, &a.version, &a.type, &a.fileName, &a.sha1, &a.sha256})
        putText(out, *field);
    putU64(out, a.size);
    putText(out, a.notesMarkdown);
    putText(out, a.notesHtml);
}

// A cursor over borrowed bytes, which must outlive it. Failure sticks: once a read fails, later
// ones yield zero or empty values, so a caller can read all its fields and test ok once at the
// end.
struct Reader
{
    const uint8_t *data;
    size_t length;
    size_t at = 0;
    bool ok = true;

    const uint8_t *take(size_t count)
    {
        // at never passes length, so the subtraction cannot wrap, whereas at + count could
        // overflow for a huge count.
        if (!ok || count > length - at) {
            ok = false;
            return nullptr;
        }
        const uint8_t *p = data + at;
        at += count;
        return p;
    }
    int32_t i32()
    {
        const uint8_t *p = take(4);
        return p ? qFromLittleEndian<int32_t>(p) : 0;
    }
    uint64_t u64()
    {
        const uint8_t *p = take(8);
        return p ? qFromLittleEndian<uint64_t>(p) : 0;
    }
    bool boolean()
    {
        const uint8_t *p = take(1);
        return p && *p != 0;
    }
    std::string text()
    {
        const int32_t n = i32();
        // Checked before the cast to size_t, which would turn -1 into an enormous count.
        if (n < 0) {
            ok = false;
            return {};
        }
        const uint8_t *p = take(static_cast<size_t>(n));
        return p ? std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(n)) : std::string();
    }
    // A flag byte comes first: zero means absent, any other value means a text follows. A failed
    // read of the flag also gives nullopt, so only ok tells the two apart.
    std::optional<std::string> optionalText()
    {
        if (!boolean())
            return std::nullopt;
        return text();
    }
    Asset asset()
    {
        Asset a;
        a.packageId = text();
        a.version = text();
        a.type = text();
        a.fileName = text();
        a.sha1 = text();
        a.sha256 = text();
        a.size = u64();
        a.notesMarkdown = text();
        a.notesHtml = text();
        return a;
    }
};

// The callback gets a pointer into the caller's string, which is valid only until the callback
// returns.
void send(int64_t channel, const std::string &bytes)
{
    // Loaded once, so the pointer tested is the pointer called even if another thread replaces it
    // in between.
    if (OvrelUpdatePost target = post.load())
        target(channel, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

// Each message is one tag byte followed by its payload, which may be empty.
std::string tagged(char tag, const std::string &payload = {})
{
    return std::string(1, tag) + payload;
}

std::string textPayload(const std::string &text)
{
    std::string out;
    putText(out, text);
    return out;
}

void answerFailure(int64_t channel, const std::string &message)
{
    send(channel, tagged(OVREL_UPDATE_TAG_FAILURE, textPayload(message)));
}

// --- the feed folder ---

QString feedFolder()
{
    return qEnvironmentVariable("OVREL_UPDATE_STANDIN_FEED");
}

// nullopt means the file could not be opened; an empty file still gives a present, empty array.
std::optional<QByteArray> readFeedFile(const QString &name)
{
    QFile file(QDir(feedFolder()).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// A missing file, malformed JSON and a top-level value that is not an object all give nullopt. The
// error_code overload reports syntax errors without throwing.
std::optional<boost::json::object> readJson(const QString &name)
{
    const std::optional<QByteArray> bytes = readFeedFile(name);
    if (!bytes)
        return std::nullopt;
    boost::system::error_code error;
    boost::json::value value = boost::json::parse(std::string_view(bytes->constData(), bytes->size()), error);
    if (error || !value.is_object())
        return std::nullopt;
    return value.as_object();
}

// Reads faults.json afresh on each call, so an edit takes effect without reloading the library. An
// empty result means normal behaviour. Keys are function numbers in decimal, or "hash".
std::string faultFor(const char *key)
{
    const std::optional<boost::json::object> faults = readJson(QStringLiteral("faults.json"));
    if (!faults)
        return {};
    const boost::json::value *fault = faults->if_contains(key);
    return fault && fault->is_string() ? std::string(fault->as_string()) : std::string();
}

std::string faultFor(int functionId)
{
    return faultFor(std::to_string(functionId).c_str());
}

std::optional<std::string> installedVersion()
{
    const std::optional<QByteArray> bytes = readFeedFile(QStringLiteral("installed-version"));
    if (!bytes)
        return std::nullopt;
    // Trimmed because updateAndRestart ends the file with a newline.
    return bytes->trimmed().toStdString();
}

// Dotted numbers, then the build after "+": 1.0.0+4 is newer than 0.9.0+3 and than 1.0.0+3.
std::vector<long long> versionKey(const std::string &version)
{
    // 1.0.0+4 becomes {1, 0, 0, 0, 4}, and vectors compare element by element from the left. A
    // part that is not a number counts as 0.
    const QString text = QString::fromStdString(version);
    const qsizetype plus = text.lastIndexOf(QLatin1Char('+'));
    std::vector<long long> key;
    for (const QString &part : (plus < 0 ? text : text.left(plus)).split(QLatin1Char('.')))
        key.push_back(part.toLongLong());
    key.resize(4, 0);
    // Only the build's first dotted part counts, so +4.1 gives 4; a version without "+" has build
    // 0.
    key.push_back(plus < 0 ? 0 : text.mid(plus + 1).section(QLatin1Char('.'), 0, 0).toLongLong());
    return key;
}

// Size and hashes come from the package file itself, not from the feed entry. An entry without a
// version, a file name or a readable package gives nullopt and is passed over.
std::optional<Asset> assetOf(const boost::json::object &release)
{
    const boost::json::value *version = release.if_contains("version");
    const boost::json::value *file = release.if_contains("file");
    if (!version || !version->is_string() || !file || !file->is_string())
        return std::nullopt;
    Asset a;
    a.packageId = "OvrelChat";
    a.version = std::string(version->as_string());
    a.type = "Full";
    a.fileName = std::string(file->as_string());
    if (const boost::json::value *notes = release.if_contains("notes"); notes && notes->is_string())
        a.notesMarkdown = std::string(notes->as_string());
    a.notesHtml = "";
    const std::optional<QByteArray> package =
        readFeedFile(QStringLiteral("packages/") + QString::fromStdString(a.fileName));
    if (!package)
        return std::nullopt;
    a.size = static_cast<uint64_t>(package->size());
    a.sha1 = QCryptographicHash::hash(*package, QCryptographicHash::Sha1).toHex().toStdString();
    a.sha256 = QCryptographicHash::hash(*package, QCryptographicHash::Sha256).toHex().toStdString();
    return a;
}

// Picks the highest version above the installed one, or nullopt if there is none. With 1.0.0+3
// installed and 1.0.0+4 and 1.0.1+1 in the feed, 1.0.1+1 wins.
std::optional<Asset> newestRelease(const std::string &channel)
{
    const std::optional<std::string> installed = installedVersion();
    const std::optional<boost::json::object> feed =
        readJson(QStringLiteral("releases-") + QString::fromStdString(channel) + QStringLiteral(".json"));
    if (!installed || !feed)
        return std::nullopt;
    const boost::json::value *releases = feed->if_contains("releases");
    if (!releases || !releases->is_array())
        return std::nullopt;
    std::optional<Asset> newest;
    for (const boost::json::value &entry : releases->as_array()) {
        if (!entry.is_object())
            continue;
        std::optional<Asset> asset = assetOf(entry.as_object());
        // Both comparisons are strict: the installed version is not offered again, and of two
        // equal entries the first in the feed stays.
        if (asset && versionKey(asset->version) > versionKey(*installed) &&
            (!newest || versionKey(asset->version) > versionKey(newest->version)))
            newest = asset;
    }
    return newest;
}

std::string randomToken()
{
    std::random_device device;
    std::string token;
    const char *hex = "0123456789abcdef";
    for (int i = 0; i < 32; ++i)
        token += hex[device() % 16];
    return token;
}

// --- the functions ---

// A text answer, spoilt as the fault asks.
std::string textAnswer(const std::string &text, const std::string &fault)
{
    std::string payload;
    if (fault == "bad-utf8") {
        // C3 opens a two-byte UTF-8 sequence, but 28 is no continuation byte. The length prefix is
        // correct, so only the decoding can fail.
        putText(payload, "\xC3\x28");
    } else if (fault == "huge-length") {
        // Claims 2147483647 bytes while three follow.
        putI32(payload, 0x7FFFFFFF);
        payload += "abc";
    } else if (fault == "negative-length") {
        putI32(payload, -1);
        payload += "abc";
    } else {
        putText(payload, text);
    }
    // For "1.0.0" the payload is 4 + 5 = 9 bytes, cut to 4: the prefix still promises five bytes
    // and none follow. The tag is added afterwards and stays whole.
    if (fault == "short")
        payload.resize(payload.size() / 2);
    return tagged(OVREL_UPDATE_TAG_SUCCESS, payload);
}

void currentVersion(int64_t reply, const std::string &fault)
{
    const std::optional<std::string> version = installedVersion();
    if (!version)
        return answerFailure(reply, "This copy is not installed.");
    send(reply, textAnswer(fault == "blank-version" ? std::string("   ") : *version, fault));
}

// The payload is a flag byte, then, if a release is on offer, the target asset, a base asset flag,
// a counted list of assets and a last zero byte.
void latestInfo(int64_t reply, Reader args, const std::string &fault)
{
    const std::optional<std::string> channel = args.optionalText();
    if (!args.ok)
        return answerFailure(reply, "bad arguments");
    const std::optional<Asset> newest = newestRelease(channel.value_or("stable"));
    std::string payload;
    if (!newest) {
        // Having no newer release is a success with a zero flag, not a failure.
        payload += '\0';
    } else {
        Asset target = *newest;
        if (fault == "bad-utf8")
            target.packageId = "\xED\xA0\x80"; // a surrogate
        payload += '\1';
        // The false length stands where the prefix of packageId, the asset's first field, would
        // be; the rest of the record is left out.
        if (fault == "huge-length" || fault == "negative-length") {
            putI32(payload, fault == "huge-length" ? 0x7FFFFFFF : -1);
            payload += "OvrelChat";
        } else {
            putAsset(payload, target);
            payload += '\0'; // no base asset
            // The false count is followed by no assets, only by the closing zero byte.
            if (fault == "huge-count" || fault == "negative-count") {
                putI32(payload, fault == "huge-count" ? 0x7FFFFFFF : -1);
            } else {
                putI32(payload, 1);
                putAsset(payload, target);
            }
            payload += '\0';
        }
    }
    if (fault == "short")
        payload.resize(payload.size() / 2);
    send(reply, tagged(OVREL_UPDATE_TAG_SUCCESS, payload));
}

// Compares the fields that identify the package; differing notes, type, packageId or sha1 do not
// matter.
bool sameRelease(const Asset &a, const Asset &b)
{
    return a.version == b.version && a.sha256 == b.sha256 && a.size == b.size && a.fileName == b.fileName;
}

// An absent token is a zero flag, while an empty one is a set flag with length 0, which the
// "empty-token" fault relies on.
std::string downloadEvent(int16_t progress, const std::optional<std::string> &token)
{
    std::string payload;
    putI16(payload, progress);
    payload += token ? '\1' : '\0';
    if (token)
        putText(payload, *token);
    return tagged(OVREL_UPDATE_TAG_SUCCESS, payload);
}

// The normal run is progress 0, 50, 100 with a token, then the end tag. "stall" stops after 50
// with no end, and a failure or crash event is the last one sent.
std::vector<std::string> downloadEvents(const Asset &asset, const std::string &fault)
{
    std::vector<std::string> events{downloadEvent(0, std::nullopt), downloadEvent(50, std::nullopt)};
    if (fault == "stall")
        return events;
    if (fault == "event-failure") {
        events.push_back(tagged(OVREL_UPDATE_TAG_FAILURE, textPayload("The package could not be fetched.")));
        return events;
    }
    if (fault == "event-crash") {
        events.push_back(tagged(OVREL_UPDATE_TAG_CRASH, textPayload("The downloader crashed.")));
        return events;
    }
    if (fault == "empty-token") {
        events.push_back(downloadEvent(100, std::string()));
    } else if (fault != "no-token") {
        // With "two-tokens" both tokens are recorded, so updateAndRestart accepts either.
        const int count = fault == "two-tokens" ? 2 : 1;
        for (int i = 0; i < count; ++i) {
            const std::string token = randomToken();
            {
                std::lock_guard lock(tokensMutex);
                // Recorded before the event is sent, so the token is known by the time the program
                // can hand it back. The key ties it to one version and hash.
                issuedTokens.insert(token + "|" + asset.version + "|" + asset.sha256);
            }
            events.push_back(downloadEvent(100, token));
        }
    }
    events.push_back(tagged(OVREL_UPDATE_TAG_END));
    return events;
}

// Two channels are in use: progress goes to the sink, whose number arrives as decimal text, and
// the final answer goes to reply after the last event.
void checkAndDownload(int64_t reply, Reader args, const std::string &fault)
{
    const std::string sink = args.text();
    const Asset identity = args.asset();
    const std::optional<std::string> channel = args.optionalText();
    bool sinkOk = false;
    const qint64 events = QString::fromStdString(sink).toLongLong(&sinkOk);
    if (!args.ok || !sinkOk)
        return answerFailure(reply, "bad arguments");
    // The feed is read again, so a release that is no longer the newest is refused even if
    // latestInfo offered it earlier.
    const std::optional<Asset> offered = newestRelease(channel.value_or("stable"));
    if (!offered || !sameRelease(*offered, identity))
        return answerFailure(reply, "This release is not on offer.");
    for (const std::string &event : downloadEvents(*offered, fault))
        send(events, event);
    send(reply, tagged(OVREL_UPDATE_TAG_SUCCESS));
}

// Needs a token issued by checkAndDownload in this same process for the same version and hash. On
// success the process ends here.
void updateAndRestart(int64_t reply, Reader args)
{
    const std::string token = args.text();
    const Asset identity = args.asset();
    if (!args.ok)
        return answerFailure(reply, "bad arguments");
    bool known;
    {
        std::lock_guard lock(tokensMutex);
        // The token stays in the set, so a call whose write failed can be repeated with it.
        known = issuedTokens.count(token + "|" + identity.version + "|" + identity.sha256) > 0;
    }
    if (!known)
        return answerFailure(reply, "The confirmation token is not known.");
    QFile file(QDir(feedFolder()).filePath(QStringLiteral("installed-version")));
    // Flushed before the success answer, so a write error can still be reported as a failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QByteArray::fromStdString(identity.version + "\n")) < 0 || !file.flush())
        return answerFailure(reply, "The installed version could not be written.");
    // The file is closed and the answer sent before the exit, because _Exit runs no destructors
    // and stops the other threads.
    file.close();
    send(reply, tagged(OVREL_UPDATE_TAG_SUCCESS));
    // The real library hands over to its installer here, which restarts the program.
    std::_Exit(0);
}

// Owns the argument bytes for the whole call, since the Reader only points into them. Faults that
// replace the entire answer are handled first; the others are passed on to the functions.
void run(int32_t functionId, int64_t reply, std::vector<uint8_t> arguments)
{
    const std::string fault = faultFor(functionId);
    // No answer is ever posted, so the caller's reply stays open.
    if (fault == "silence")
        return;
    if (fault == "crash")
        return send(reply, tagged(OVREL_UPDATE_TAG_CRASH, textPayload("The stand-in crashed.")));
    if (fault == "failure")
        return answerFailure(reply, "The stand-in refused the call.");
    if (fault == "tag2")
        return send(reply, tagged(OVREL_UPDATE_TAG_END));
    if (fault == "tag5")
        return send(reply, tagged(5));
    Reader args{arguments.data(), arguments.size()};
    switch (functionId) {
    case OVREL_UPDATE_FN_INIT_APP:
        return send(reply, tagged(OVREL_UPDATE_TAG_SUCCESS));
    // The URL must be present but is not used further: the feed folder comes from the environment
    // variable.
    case OVREL_UPDATE_FN_INIT_UPDATER: {
        const std::string url = args.text();
        if (!args.ok || url.empty())
            return answerFailure(reply, "No feed URL.");
        if (feedFolder().isEmpty() || !QFileInfo(feedFolder()).isDir())
            return answerFailure(reply, "This copy is not installed.");
        return send(reply, tagged(OVREL_UPDATE_TAG_SUCCESS));
    }
    case OVREL_UPDATE_FN_CURRENT_VERSION:
        return currentVersion(reply, fault);
    case OVREL_UPDATE_FN_GET_LATEST:
        return latestInfo(reply, args, fault);
    case OVREL_UPDATE_FN_CHECK_AND_DOWNLOAD:
        return checkAndDownload(reply, args, fault);
    case OVREL_UPDATE_FN_UPDATE_AND_RESTART:
        return updateAndRestart(reply, args);
    default:
        return answerFailure(reply, "Unknown function.");
    }
}

} // namespace

STANDIN_EXPORT uint32_t ovrel_update_content_hash(void)
{
    // The XOR flips the low eight bits, so the result always differs from the expected hash.
    return faultFor("hash") == "wrong" ? OVREL_UPDATE_CONTENT_HASH ^ 0xFFu : OVREL_UPDATE_CONTENT_HASH;
}

// Must be called before the first dispatch, or the answers are dropped.
STANDIN_EXPORT void ovrel_update_set_post(OvrelUpdatePost callback)
{
    post.store(callback);
}

// Returns without a result; the answer is posted to reply later, normally from another thread.
STANDIN_EXPORT void ovrel_update_dispatch(int32_t functionId, int64_t reply, const uint8_t *arguments,
                                          size_t length)
{
    // Copied because the worker thread may still read the arguments after this call has returned.
    std::vector<uint8_t> copy(arguments, arguments + length);
    if (functionId == OVREL_UPDATE_FN_CHECK_AND_DOWNLOAD && faultFor(functionId) == "early-events") {
        // Everything is posted before this call returns, long before the program listens.
        run(functionId, reply, std::move(copy));
        return;
    }
    // Detached, so nothing waits for it: calls can overlap and answer in a different order than
    // they were made.
    std::thread(run, functionId, reply, std::move(copy)).detach();
}
