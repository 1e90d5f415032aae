#pragma once
// A property-list value as the preference store hands it out: a string,
// number, boolean, date, data block, UID, array or dictionary. Dictionaries
// keep their entries in file order. Values are plain copies: changing one
// never touches a file; the store reads and writes whole trees.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platform {
namespace prefs {

class Value {
public:
    enum class Kind { String, Integer, Real, Boolean, Date, Data, Uid, Array, Dictionary };

    Value() : kind_(Kind::Dictionary) {}  // an empty dictionary

    static Value string(std::string text);
    static Value integer(int64_t value);
    // An integer above the signed 64-bit range, kept as such.
    static Value largeUnsigned(uint64_t value);
    static Value real(double value);
    static Value boolean(bool value);
    // Seconds and microseconds since 2001-01-01.
    static Value date(int32_t seconds, int32_t microseconds);
    static Value data(std::string bytes);
    static Value uid(uint64_t value);
    static Value array();
    static Value dictionary();

    Kind kind() const { return kind_; }
    bool is(Kind kind) const { return kind_ == kind; }

    // String text or data bytes.
    const std::string& text() const { return text_; }
    void setText(std::string text) { text_ = std::move(text); }
    // Integer, UID or boolean bits; the date's seconds.
    uint64_t bits() const { return bits_; }
    bool isLargeUnsigned() const { return largeUnsigned_; }
    double realValue() const { return real_; }
    int32_t microseconds() const { return micros_; }

    // Containers: entries in order. A dictionary's entry i has key(i); an
    // array's keys are empty.
    size_t size() const { return children_.size(); }
    const std::string& key(size_t i) const { return keys_[i]; }
    const Value& at(size_t i) const { return children_[i]; }
    Value& at(size_t i) { return children_[i]; }

    // Dictionaries (the three calls do nothing on other kinds): the value
    // under key, or null.
    const Value* find(const std::string& key) const;
    Value* find(const std::string& key);
    // Replaces the value under key in place, or appends it; answers it.
    Value& set(const std::string& key, Value value);
    // Appends without looking for the key first: for filling a dictionary
    // from a source whose keys differ already.
    void add(std::string key, Value value);
    // False when the key is absent.
    bool remove(const std::string& key);

    // Arrays.
    void append(Value value);

private:
    explicit Value(Kind kind) : kind_(kind) {}
    Value(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Value(Kind kind, uint64_t bits) : kind_(kind), bits_(bits) {}

    Kind kind_;
    std::string text_;
    uint64_t bits_ = 0;
    bool largeUnsigned_ = false;
    double real_ = 0;
    int32_t micros_ = 0;
    std::vector<std::string> keys_;  // dictionaries only, one per child
    std::vector<Value> children_;
};

// Key paths: element i names an entry of the dictionary reached by the
// elements before it.

// The value at path[first..] below top, or null when an element is missing
// or a value on the way is not a dictionary.
const Value* findPath(const Value& top, const std::vector<std::string>& path, size_t first = 0);

// Stores a string at path below root, making the missing dictionaries on the
// way. A value already at the place is replaced only when it is a string;
// false, with root unchanged, when it is not or when a value on the way is
// not a dictionary.
bool setStringAtPath(Value& root, const std::vector<std::string>& path, const std::string& value);

}  // namespace prefs
}  // namespace platform
