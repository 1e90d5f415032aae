#include "PlistCheck.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {
namespace prefs {
namespace {

// The parser keeps an integer in 64 bits and reads a larger one as another
// value, which a save would then write back: such a file is not read.
const char* const kIntegerBeyondRange = "holds an integer beyond 64 bits";
// Any other spelling than a plain decimal or hexadecimal number ("0777",
// "1e3", "12abc") the parser reads as another number, or as 0.
const char* const kIntegerOtherForm = "holds an integer that is not a plain decimal or hexadecimal number";

// --- Binary form -------------------------------------------------------------
//
// "bplist00", the objects, a table of object offsets and a 32-byte trailer:
// 6 unused bytes, offset size, reference size, object count, root object,
// offset of the table (all big-endian). An object opens with a marker byte:
// the high nibble its type, the low nibble a count (15: the count follows
// as an integer object). Arrays and sets hold count references, dictionaries
// count key references and then count value references.

class BinaryWalk {
public:
    BinaryWalk(const unsigned char* data, size_t size, int maxDepth, size_t maxValues)
        : data_(data), size_(size), maxDepth_(maxDepth), maxValues_(maxValues) {}

    bool run(std::string& why, bool& malformed) {
        malformed = false;
        if (!readTrailer()) return fail(why, malformed, "not a valid binary property list");
        // Every object of a sound file is a value somewhere; the bookkeeping
        // below is per object, so its size stays bounded too.
        if (objects_ > maxValues_) {
            why = "holds more than " + std::to_string(maxValues_) + " values";
            return false;
        }
        state_.assign(objects_, kNew);
        height_.assign(objects_, 0);
        values_.assign(objects_, 0);
        int height = 0;
        uint64_t values = 0;
        if (!visit(root_, 0, height, values)) {
            why = why_;
            malformed = malformed_;
            return false;
        }
        return true;
    }

private:
    enum : unsigned char { kNew, kActive, kDone };

    static bool fail(std::string& why, bool& malformed, const char* text) {
        why = text;
        malformed = true;
        return false;
    }

    uint64_t readBE(size_t at, unsigned width) const {
        uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i) v = (v << 8) | data_[at + i];
        return v;
    }

    bool readTrailer() {
        if (size_ < 8 + 32 || std::memcmp(data_, "bplist00", 8) != 0) return false;
        const size_t t = size_ - 32;
        offsetSize_ = data_[t + 6];
        refSize_ = data_[t + 7];
        objects_ = readBE(t + 8, 8);
        root_ = readBE(t + 16, 8);
        table_ = readBE(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
        if (objects_ == 0 || root_ >= objects_ || table_ < 8 || table_ > t) return false;
        // The table lies between the objects and the trailer.
        if (objects_ > (t - table_) / offsetSize_) return false;
        return true;
    }

    // The object's offset, or 0 when it lies outside the object area.
    size_t offsetOf(uint64_t object) const {
        const uint64_t at = readBE(static_cast<size_t>(table_ + object * offsetSize_), offsetSize_);
        return at >= 8 && at < table_ ? static_cast<size_t>(at) : 0;
    }

    // The count of the object at `at` and where its contents start.
    bool countOf(size_t at, uint64_t& count, size_t& contents) const {
        count = data_[at] & 0x0F;
        contents = at + 1;
        if (count != 0x0F) return true;
        if (contents >= table_) return false;
        const unsigned char marker = data_[contents];
        if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) return false;
        const unsigned width = 1u << (marker & 0x0F);
        if (contents + 1 + width > table_) return false;
        count = readBE(contents + 1, width);
        contents += 1 + width;
        return true;
    }

    bool broken(const char* text) {
        why_ = text;
        malformed_ = true;
        return false;
    }

    bool refused(const std::string& text) {
        why_ = text;
        return false;
    }

    // level: containers around this object. height: containers on the
    // longest chain from this object down. values: the values the parser
    // would build for it, saturating above the limit.
    bool visit(uint64_t object, int level, int& height, uint64_t& values) {
        if (state_[object] == kActive) return broken("a container of the file holds itself");
        if (state_[object] == kDone) {
            height = height_[object];
            values = values_[object];
            if (level + height > maxDepth_) return tooDeep();
            return true;
        }
        const size_t at = offsetOf(object);
        if (at == 0) return broken("not a valid binary property list");
        const unsigned type = data_[at] >> 4;
        height = 0;
        values = 1;
        if (type == 0x1 && (data_[at] & 0x0F) == 4) {
            // A 128-bit integer: the parser keeps only its low 64 bits.
            if (table_ - at < 17) return broken("not a valid binary property list");
            for (size_t i = 1; i <= 8; ++i)
                if (data_[at + i] != 0) return broken(kIntegerBeyondRange);
        }
        if (type == 0xA || type == 0xC || type == 0xD) {
            if (level + 1 > maxDepth_) return tooDeep();
            uint64_t count = 0;
            size_t contents = 0;
            if (!countOf(at, count, contents)) return broken("not a valid binary property list");
            const uint64_t refs = type == 0xD ? count * 2 : count;
            if (count > table_ || refs > (table_ - contents) / refSize_)
                return broken("not a valid binary property list");
            state_[object] = kActive;
            int deepest = 0;
            for (uint64_t i = 0; i < refs; ++i) {
                const uint64_t child = readBE(static_cast<size_t>(contents + i * refSize_), refSize_);
                if (child >= objects_) return broken("not a valid binary property list");
                int h = 0;
                uint64_t v = 0;
                if (!visit(child, level + 1, h, v)) return false;
                if (h > deepest) deepest = h;
                values += v;
                if (values > maxValues_) return tooMany();
            }
            height = deepest + 1;
        }
        state_[object] = kDone;
        height_[object] = height;
        values_[object] = values;
        return true;
    }

    bool tooDeep() {
        return refused("nested deeper than " + std::to_string(maxDepth_) + " levels");
    }
    bool tooMany() { return refused("holds more than " + std::to_string(maxValues_) + " values"); }

    const unsigned char* data_;
    size_t size_;
    int maxDepth_;
    size_t maxValues_;
    unsigned offsetSize_ = 0, refSize_ = 0;
    uint64_t objects_ = 0, root_ = 0, table_ = 0;
    std::vector<unsigned char> state_;
    std::vector<int> height_;
    std::vector<uint64_t> values_;
    std::string why_;
    bool malformed_ = false;
};

// --- XML form ----------------------------------------------------------------

bool startsWith(const char* p, const char* end, const char* text) {
    const size_t n = std::strlen(text);
    return static_cast<size_t>(end - p) >= n && std::memcmp(p, text, n) == 0;
}

// Position after the first `text` at or after p, or end.
const char* skipPast(const char* p, const char* end, const char* text) {
    const size_t n = std::strlen(text);
    for (; static_cast<size_t>(end - p) >= n; ++p)
        if (std::memcmp(p, text, n) == 0) return p + n;
    return end;
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The text of an <integer> element, judged by what the parser would make of
// it. The parser reads a leading 0 as octal, stops at the first character
// that is not a digit and keeps the largest value for one beyond 64 bits,
// so only plain decimal and hexadecimal numbers within -2^63 .. 2^64-1 read
// back as the number they spell.
enum class IntegerText { Exact, BeyondRange, OtherForm };

IntegerText judgeInteger(const char* p, const char* end) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (p < end && space(*p)) ++p;
    while (end > p && space(end[-1])) --end;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '-' || *p == '+')) ++p;
    const bool hex = end - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    if (hex) p += 2;
    auto digit = [hex](char c) {
        return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    if (p == end) return IntegerText::OtherForm;  // no digits at all
    for (const char* d = p; d < end; ++d)
        if (!digit(*d)) return IntegerText::OtherForm;
    // A decimal number with a leading zero is octal to the parser.
    if (!hex && *p == '0' && end - p > 1) return IntegerText::OtherForm;
    // The magnitude, stopping once it passes the largest allowed.
    const uint64_t limit = negative ? uint64_t(1) << 63 : UINT64_MAX;
    const unsigned base = hex ? 16 : 10;
    uint64_t value = 0;
    for (; p < end; ++p) {
        const unsigned d = *p <= '9' ? unsigned(*p - '0') : unsigned((*p | 0x20) - 'a' + 10);
        if (value > (limit - d) / base) return IntegerText::BeyondRange;
        value = value * base + d;
    }
    return IntegerText::Exact;
}

bool scanXml(const char* p, size_t size, int maxDepth, size_t maxValues, std::string& why, bool& malformed) {
    static const char* const kValueTags[] = {"dict", "array", "string", "integer", "real", "true",
                                             "false", "date",  "data",   "key",     "uid"};
    const char* end = p + size;
    int depth = 0;
    size_t values = 0;
    while (p < end) {
        p = static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (!p) break;
        if (startsWith(p, end, "<!--")) {
            p = skipPast(p + 4, end, "-->");
            continue;
        }
        if (startsWith(p, end, "<![CDATA[")) {
            p = skipPast(p + 9, end, "]]>");
            continue;
        }
        if (startsWith(p, end, "<?")) {
            p = skipPast(p + 2, end, "?>");
            continue;
        }
        const bool closing = p + 1 < end && p[1] == '/';
        const char* name = p + (closing ? 2 : 1);
        const char* nameEnd = name;
        while (nameEnd < end && isNameChar(*nameEnd)) ++nameEnd;
        const char* close = static_cast<const char*>(std::memchr(nameEnd, '>', static_cast<size_t>(end - nameEnd)));
        if (!close) break;
        const std::string tag(name, nameEnd);
        const bool container = tag == "dict" || tag == "array";
        if (closing) {
            if (container && depth > 0) --depth;
        } else if (p[1] != '!') {
            for (const char* known : kValueTags) {
                if (tag == known) {
                    if (++values > maxValues) {
                        why = "holds more than " + std::to_string(maxValues) + " values";
                        return false;
                    }
                    break;
                }
            }
            const bool empty = close[-1] == '/';
            if (tag == "integer") {
                // An empty element spells no number (the parser reads 0).
                // The text must run up to the closing tag: the parser joins
                // the pieces around a comment or a CDATA section, which
                // this scan does not.
                const char* text = close + 1;
                const char* textEnd =
                    empty ? text : static_cast<const char*>(std::memchr(text, '<', static_cast<size_t>(end - text)));
                IntegerText judged = IntegerText::OtherForm;
                if (empty || (textEnd && startsWith(textEnd, end, "</integer") && textEnd + 9 < end &&
                              !isNameChar(textEnd[9])))
                    judged = judgeInteger(text, textEnd);
                if (judged != IntegerText::Exact) {
                    why = judged == IntegerText::BeyondRange ? kIntegerBeyondRange : kIntegerOtherForm;
                    malformed = true;
                    return false;
                }
            }
            if (container && !empty && ++depth > maxDepth) {
                why = "nested deeper than " + std::to_string(maxDepth) + " levels";
                return false;
            }
        }
        p = close + 1;
    }
    return true;
}

}  // namespace

bool plistWithinLimits(const char* bytes, size_t size, int maxDepth, size_t maxValues, std::string& why,
                       bool& malformed) {
    malformed = false;
    if (size >= 8 && std::memcmp(bytes, "bplist", 6) == 0)
        return BinaryWalk(reinterpret_cast<const unsigned char*>(bytes), size, maxDepth, maxValues)
            .run(why, malformed);
    return scanXml(bytes, size, maxDepth, maxValues, why, malformed);
}

}  // namespace prefs
}  // namespace platform
