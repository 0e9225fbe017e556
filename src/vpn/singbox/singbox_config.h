#pragma once

#include <QString>

namespace qvarn {

// The sing-box configuration for a VLESS server reached through a TUN adapter.
class SingBoxConfig {
public:
    static constexpr const char* vlessTag = "vless-out";

    // The whole configuration document (two-space indent, fixed key order) around the
    // backend's VLESS outbound object, whose "tag" becomes "vless-out" and whose other keys pass
    // through unread in their order. Throws the JSON decoder's error (nlohmann::json::exception)
    // when the text is not a JSON object.
    static QString forVlessTun(const QString& vlessOutbound);
};

}  // namespace qvarn
