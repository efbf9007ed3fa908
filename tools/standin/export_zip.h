#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <array>
#include <cstdint>

namespace ovrel::standin {

// A real ZIP archive of one stored (uncompressed) file of `contentBytes` pseudo-random bytes,
// produced piece by piece so that an archive of hundreds of megabytes never sits in memory. The
// same size always gives the same bytes, so a test can rebuild what the service sent.
class ExportZip
{
public:
    explicit ExportZip(qint64 contentBytes) : m_contentBytes(contentBytes) {}

    // The next piece of at most `maxBytes` (the header, content and directory in turn); empty at the end.
    QByteArray next(qint64 maxBytes = 256 * 1024)
    {
        QByteArray out;
        if (m_phase == Phase::header) {
            out = localHeader();
            m_phase = Phase::content;
        } else if (m_phase == Phase::content) {
            const qint64 size = qMin(maxBytes, m_contentBytes - m_written);
            out.resize(size);
            for (qint64 i = 0; i < size; ++i) {
                m_state ^= m_state << 13;
                m_state ^= m_state >> 17;
                m_state ^= m_state << 5;
                out[i] = static_cast<char>(m_state >> 11);
            }
            m_crc = crc32(m_crc, out);
            m_written += size;
            if (m_written >= m_contentBytes)
                m_phase = Phase::trailer;
        } else if (m_phase == Phase::trailer) {
            out = trailer();
            m_phase = Phase::done;
        }
        return out;
    }

    // The whole archive at once (for tests and small sizes).
    static QByteArray whole(qint64 contentBytes)
    {
        ExportZip zip(contentBytes);
        QByteArray all;
        for (QByteArray piece = zip.next(); !piece.isEmpty(); piece = zip.next())
            all += piece;
        return all;
    }

private:
    enum class Phase
    {
        header,
        content,
        trailer,
        done
    };
    static constexpr const char *kName = "ovrelchat-export/account.bin";

    static void put16(QByteArray &out, quint32 value)
    {
        out.append(static_cast<char>(value & 0xFF));
        out.append(static_cast<char>((value >> 8) & 0xFF));
    }
    static void put32(QByteArray &out, quint32 value)
    {
        put16(out, value & 0xFFFF);
        put16(out, value >> 16);
    }
    static quint32 crc32(quint32 crc, const QByteArray &data)
    {
        static const std::array<quint32, 256> table = [] {
            std::array<quint32, 256> t{};
            for (quint32 i = 0; i < 256; ++i) {
                quint32 c = i;
                for (int k = 0; k < 8; ++k)
                    c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
                t[i] = c;
            }
            return t;
        }();
        crc = ~crc;
        for (const char byte : data)
            crc = table[(crc ^ static_cast<quint8>(byte)) & 0xFF] ^ (crc >> 8);
        return ~crc;
    }

    QByteArray localHeader() const
    {
        QByteArray out;
        put32(out, 0x04034b50);
        put16(out, 20);     // version needed
        put16(out, 0x0008); // sizes and CRC follow the data
        put16(out, 0);      // stored
        put16(out, 0);      // time
        put16(out, 0x5C65); // date: 2026-03-05
        put32(out, 0);
        put32(out, 0);
        put32(out, 0);
        put16(out, static_cast<quint32>(qstrlen(kName)));
        put16(out, 0);
        out.append(kName);
        m_headerBytes = out.size();
        return out;
    }

    QByteArray trailer() const
    {
        QByteArray out;
        const auto size = static_cast<quint32>(m_contentBytes);
        put32(out, 0x08074b50);
        put32(out, m_crc);
        put32(out, size);
        put32(out, size);
        const auto directoryOffset = static_cast<quint32>(m_headerBytes + m_contentBytes + 16);
        QByteArray directory;
        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0x0008);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0x5C65);
        put32(directory, m_crc);
        put32(directory, size);
        put32(directory, size);
        put16(directory, static_cast<quint32>(qstrlen(kName)));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        put32(directory, 0); // the local header's offset
        directory.append(kName);
        out += directory;
        put32(out, 0x06054b50);
        put16(out, 0);
        put16(out, 0);
        put16(out, 1);
        put16(out, 1);
        put32(out, static_cast<quint32>(directory.size()));
        put32(out, directoryOffset);
        put16(out, 0);
        return out;
    }

    qint64 m_contentBytes;
    qint64 m_written = 0;
    mutable qint64 m_headerBytes = 0;
    quint32 m_crc = 0;
    std::uint64_t m_state = 0x9E3779B97F4A7C15ull;
    Phase m_phase = Phase::header;
};

} // namespace ovrel::standin
