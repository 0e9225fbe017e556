// A WebSocket echo relay on plain blocking sockets, one thread per connection: every binary
// message goes back as it came, in as few writes as the reads allow. The relay of the bridge
// benchmark must carry well over what the bridges reach through it, and Qt's WebSocket server,
// with its event-loop pass and copies per message, came within 2 x of them.
// Single-frame messages only, as every client of the benchmark sends them; a fragmented or
// oversized message, or a broken frame, ends that connection.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QByteArray>
#include <QCryptographicHash>
#include <cstring>
#include <thread>

namespace qvarn::bench {

// Control passes from listen to a detached accept thread, which gives each connection a detached
// thread of its own running serve. There the HTTP upgrade is answered first, then parsing, sending
// and reading alternate until either side ends the connection. Bytes travel through one receive
// buffer per connection, handed from the handshake to the frame loop so that nothing read early is
// lost. Connection threads share no state; the accept thread uses the listener through this
// object, which must therefore outlive it.
class RawWsRelay {
public:
    // Listens on 127.0.0.1 on a port the system picks; 0 when it could not.
    quint16 listen() {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is left at zero for bind, so getsockname has to read the chosen one back into
        // the same address.
        if (_listener < 0 ||
            ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(_listener, 16) != 0 ||
            ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return 0;
        }
        // The socket is already listening, so a client that connects before this thread first runs
        // simply waits in the backlog.
        std::thread([this] { acceptForever(); }).detach();
        return ntohs(address.sin_port);
    }

private:
    static constexpr qsizetype kLargestMessage = 256 * 1024;

    void acceptForever() {
        for (;;) {
            const int connection = ::accept(_listener, nullptr, nullptr);
            if (connection >= 0) {
                std::thread([connection] { serve(connection); }).detach();
            }
        }
    }

    // Owns the descriptor: it is closed here whether the handshake fails or the echo loop ends.
    static void serve(int connection) {
        // Without this, a small echo could be held back while earlier data awaits acknowledgement,
        // which would distort latencies.
        const int noDelay = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        QByteArray received;
        if (handshake(connection, received)) {
            echoFrames(connection, received);
        }
        ::close(connection);
    }

    // Blocks until some bytes arrive and appends them. An orderly close by the peer and a receive
    // error both give false.
    static bool fill(int connection, QByteArray& received) {
        char buffer[65536];
        const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
        if (count <= 0) {
            return false;
        }
        received.append(buffer, static_cast<qsizetype>(count));
        return true;
    }

    static bool sendAll(int connection, const char* data, qsizetype size) {
        while (size > 0) {
            // The kernel may take only part of the data, hence the loop. MSG_NOSIGNAL turns a
            // vanished peer into an error return; otherwise SIGPIPE could end the whole process.
            const ssize_t sent = ::send(connection, data, static_cast<size_t>(size), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            data += sent;
            size -= sent;
        }
        return true;
    }

    static bool handshake(int connection, QByteArray& received) {
        qsizetype end = -1;
        while ((end = received.indexOf("\r\n\r\n")) < 0) {
            // The size is tested before each read, so the buffer can pass 16 KiB by up to one read
            // before an unfinished request is refused.
            if (received.size() > 16 * 1024 || !fill(connection, received)) {
                return false;
            }
        }
        QByteArray key;
        // Splitting on the line feed leaves a carriage return on each line, which trimmed removes
        // from the key.
        for (const QByteArray& line : received.left(end).split('\n')) {
            if (line.toLower().startsWith("sec-websocket-key:")) {
                key = line.mid(line.indexOf(':') + 1).trimmed();
            }
        }
        // Only the request head goes; frames that arrived in the same read stay for echoFrames.
        received.remove(0, end + 4);
        if (key.isEmpty()) {
            return false;
        }
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                     QCryptographicHash::Sha1)
                .toBase64();
        const QByteArray answer =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
            accept + "\r\n\r\n";
        return sendAll(connection, answer.constData(), answer.size());
    }

    // Takes every whole frame in `received`, answers binary ones (unmasked, as a server sends
    // them), pings with pongs, a close with a close; text is dropped. Returns false at the end.
    static bool takeFrames(QByteArray& received, QByteArray& answers) {
        // Offset of the first unconsumed byte. Whole frames advance it and the buffer is trimmed
        // once at the end, so a batch of small messages costs one move.
        qsizetype at = 0;
        for (;;) {
            const qsizetype left = received.size() - at;
            if (left < 2) {
                break;
            }
            const auto* bytes = reinterpret_cast<const unsigned char*>(received.constData() + at);
            const bool final = (bytes[0] & 0x80) != 0;
            const int opcode = bytes[0] & 0x0F;
            const bool masked = (bytes[1] & 0x80) != 0;
            quint64 length = bytes[1] & 0x7F;
            qsizetype header = 2;
            if (length == 126) {
                if (left < 4) {
                    break;
                }
                // Big-endian: bytes 0x01 0x2C give 300.
                length = (quint64(bytes[2]) << 8) | bytes[3];
                header = 4;
            } else if (length == 127) {
                if (left < 10) {
                    break;
                }
                length = 0;
                for (int i = 0; i < 8; ++i) {
                    length = (length << 8) | bytes[2 + i];
                }
                header = 10;
            }
            // The bound must come before the casts to qsizetype below: a huge 64-bit length could
            // turn negative and pass for a complete frame.
            if (!final || opcode == 0 || length > quint64(kLargestMessage)) {
                return false;
            }
            const qsizetype maskAt = header;
            header += masked ? 4 : 0;
            // An incomplete frame stays untouched until more bytes arrive. Unmasking must wait for
            // this check, because it works in place and a second pass would restore the masked
            // bytes.
            if (left < header + qsizetype(length)) {
                break;
            }
            char* payload = received.data() + at + header;
            if (masked) {
                const unsigned char* mask = bytes + maskAt;
                for (quint64 i = 0; i < length; ++i) {
                    payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
                }
            }
            if (opcode == 2 || opcode == 9) {
                appendFrame(answers, opcode == 2 ? 2 : 10, payload, qsizetype(length));
            } else if (opcode == 8) {
                // A control frame may carry at most 125 bytes, so a longer close payload is cut.
                appendFrame(answers, 8, payload, std::min<qsizetype>(qsizetype(length), 125));
                received.remove(0, at + header + qsizetype(length));
                return false;
            }
            at += header + qsizetype(length);
        }
        received.remove(0, at);
        return true;
    }

    // Writes one complete frame with the shortest length form that fits: 125 takes one byte, 300
    // becomes 126, 0x01, 0x2C, and 65536 needs 127 and eight bytes. The mask bit stays clear.
    static void appendFrame(QByteArray& out, int opcode, const char* payload, qsizetype size) {
        out.append(static_cast<char>(0x80 | opcode));
        if (size <= 125) {
            out.append(static_cast<char>(size));
        } else if (size <= 0xFFFF) {
            out.append(static_cast<char>(126));
            out.append(static_cast<char>(size >> 8));
            out.append(static_cast<char>(size & 0xFF));
        } else {
            out.append(static_cast<char>(127));
            for (int shift = 56; shift >= 0; shift -= 8) {
                out.append(static_cast<char>((quint64(size) >> shift) & 0xFF));
            }
        }
        out.append(payload, size);
    }

    static void echoFrames(int connection, QByteArray& received) {
        QByteArray answers;
        for (;;) {
            answers.clear();
            // Parsing comes before the first read because the handshake may have left frames
            // behind; waiting for more input first could stall both sides.
            const bool open = takeFrames(received, answers);
            // Sent before open is tested, so a close reply, or echoes of frames preceding a broken
            // one, still go out.
            if (!answers.isEmpty() && !sendAll(connection, answers.constData(), answers.size())) {
                return;
            }
            if (!open || !fill(connection, received)) {
                return;
            }
        }
    }

    // Set before the accept thread starts and not changed by it, so it needs no lock.
    int _listener = -1;
};

}  // namespace qvarn::bench
