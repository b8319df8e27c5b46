// An answer's body decoded as it streams in, in pieces as the network cuts it: every encoding
// the service may use, a body that inflates past the cap, bytes that do not inflate.
#include "client_api/body_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

namespace {

std::string deflated(const std::string& data, int window_bits) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(BodyDecoder, EveryEncodingInAnyPiecesWithinTheCapOrRefused) {
    const std::string answer = R"({"code":200,"message":"ok","data":{"reply":"您好"}})";
    const std::string bomb(2 * 1024 * 1024, 'A');
    const struct Case {
        const char* what;
        const char* encoding;
        std::string wire;
        std::size_t piece;
        const char* outcome;  // "ok", "too big", "undecodable"
        std::string body;
    } cases[] = {
        {"plain", "", answer, 7, "ok", answer},
        {"gzip, a byte at a time", "gzip", deflated(answer, 31), 1, "ok", answer},
        {"x-gzip in capitals", " X-GZIP ", deflated(answer, 31), 5, "ok", answer},
        {"deflate with its zlib header", "deflate", deflated(answer, 15), 3, "ok", answer},
        {"deflate without a header", "deflate", deflated(answer, -15), 4, "ok", answer},
        {"deflate without a header, a byte at a time", "deflate", deflated(answer, -15), 1, "ok", answer},
        {"bytes after the end of the stream", "gzip", deflated(answer, 31) + "junk", 64, "ok", answer},
        {"plain past the cap", "", std::string(1024 * 1024 + 1, 'x'), 16384, "too big", ""},
        {"gzip inflating past the cap", "gzip", deflated(bomb, 31), 512, "too big", ""},
        {"not gzip at all", "gzip", "this is not compressed", 8, "undecodable", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quaystone::BodyDecoder decoder(QByteArray(c.encoding), 1024 * 1024);
        bool ok = true;
        for (std::size_t at = 0; ok && at < c.wire.size(); at += c.piece)
            ok = decoder.feed(c.wire.data() + at, std::min(c.piece, c.wire.size() - at));
        const std::string outcome = decoder.too_big() ? "too big" : decoder.undecodable() ? "undecodable" : "ok";
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(ok, outcome == "ok");
        EXPECT_LE(decoder.body().size(), 1024 * 1024);
        if (outcome == "ok") {
            EXPECT_EQ(decoder.body().toStdString(), c.body);
        }
    }
}

}  // namespace
