/*
 * Encodes configuration values as pickle protocol 2 bytes. Both public writers emit the PROTO 2
 * header, then the opcodes built by type, and end with the STOP opcode '.'. Lists recurse through
 * value, and pickleDict writes each key as text before its value.
 */
#include "core/pickle.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace vqr {
namespace {

// Appends the low `bytes` bytes of v, least significant first: v = 0x1234 with bytes 2 appends
// 0x34, then 0x12.
void le(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void text(std::string& out, const std::string& s) {
    out += 'X';  // BINUNICODE
    le(out, s.size(), 4);
    out += s;
}

// Uses the shortest opcode that holds i: 200 gives K plus one byte, 300 gives M plus two, and −1
// gives J with ff ff ff ff.
void integer(std::string& out, int64_t i) {
    if (i >= 0 && i < 256) {
        out += 'K';  // BININT1
        le(out, static_cast<uint64_t>(i), 1);
    } else if (i >= 0 && i < 65536) {
        out += 'M';  // BININT2
        le(out, static_cast<uint64_t>(i), 2);
    } else if (i >= INT32_MIN && i <= INT32_MAX) {
        out += 'J';  // BININT
        le(out, static_cast<uint32_t>(static_cast<int32_t>(i)), 4);
    } else {
        out += '\x8a';  // LONG1: little-endian two's complement, 8 bytes suffice
        out += '\x08';
        le(out, static_cast<uint64_t>(i), 8);
    }
}

void real(std::string& out, double x) {
    out += 'G';  // BINFLOAT, big-endian
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // BINFLOAT stores the IEEE bits most significant first, so this loop runs opposite to le.
    for (int i = 7; i >= 0; --i) out += static_cast<char>((bits >> (8 * i)) & 0xff);
}

void value(std::string& out, const Value& v) {
    if (v.isNone()) out += 'N';
    else if (v.isBool()) out += v.asBool() ? '\x88' : '\x89';
    else if (v.isInt()) integer(out, v.asInt());
    else if (v.isReal()) real(out, v.asReal());
    else if (v.isText()) text(out, v.asText());
    else {
        out += ']';  // EMPTY_LIST
        const auto& items = v.asList();
        // An empty list stays a bare EMPTY_LIST; MARK and APPENDS are written only around at least
        // one item.
        if (items.empty()) return;
        out += '(';  // MARK
        for (const Value& item : items) value(out, item);
        out += 'e';  // APPENDS
    }
}

}  // namespace

std::string pickleValue(const Value& v) {
    std::string out = "\x80\x02";
    value(out, v);
    return out + '.';
}

std::string pickleDict(const std::vector<std::pair<std::string, Value>>& items) {
    std::string out = "\x80\x02}";  // PROTO 2, EMPTY_DICT
    if (!items.empty()) {
        out += '(';
        for (const auto& [k, v] : items) {
            text(out, k);
            value(out, v);
        }
        out += 'u';  // SETITEMS
    }
    return out + '.';
}

}  // namespace vqr
