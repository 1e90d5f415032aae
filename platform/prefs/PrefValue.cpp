/*
 * Builds property-list values and edits the trees made of them. The factories store a scalar in
 * the field its kind uses, while containers hold their contents in child values. A dictionary is
 * two parallel vectors, so entry i is keys_[i] with children_[i], and an edit has to change both
 * alike. Lookup is a linear search that returns a pointer into the tree, and the path functions
 * repeat it level by level.
 */
#include "platform/PrefValue.h"

#include <utility>

namespace platform {
namespace prefs {

Value Value::string(std::string text) { return Value(Kind::String, std::move(text)); }

Value Value::integer(int64_t value) { return Value(Kind::Integer, static_cast<uint64_t>(value)); }

// The flag separates values whose bits match: integer(-1) and largeUnsigned(UINT64_MAX) both hold
// 64 set bits. A value that fits the signed range, such as 5, leaves it false and becomes an
// ordinary integer.
Value Value::largeUnsigned(uint64_t value) {
    Value v(Kind::Integer, value);
    v.largeUnsigned_ = value > static_cast<uint64_t>(INT64_MAX);
    return v;
}

Value Value::real(double value) {
    Value v(Kind::Real);
    v.real_ = value;
    return v;
}

Value Value::boolean(bool value) { return Value(Kind::Boolean, value ? 1u : 0u); }

Value Value::date(int32_t seconds, int32_t microseconds) {
    // Widening through int64_t keeps the sign, so -1 second is stored as 64 set bits and narrows
    // back to -1.
    Value v(Kind::Date, static_cast<uint64_t>(static_cast<int64_t>(seconds)));
    v.micros_ = microseconds;
    return v;
}

Value Value::data(std::string bytes) { return Value(Kind::Data, std::move(bytes)); }

Value Value::uid(uint64_t value) { return Value(Kind::Uid, value); }

Value Value::array() { return Value(Kind::Array); }

Value Value::dictionary() { return Value(Kind::Dictionary); }

const Value* Value::find(const std::string& key) const {
    if (kind_ != Kind::Dictionary) return nullptr;
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return &children_[i];
    return nullptr;
}

Value* Value::find(const std::string& key) {
    return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

Value& Value::set(const std::string& key, Value value) {
    if (kind_ != Kind::Dictionary) return *this;
    if (Value* present = find(key)) {
        *present = std::move(value);
        return *present;
    }
    keys_.push_back(key);
    children_.push_back(std::move(value));
    // This reference lasts only until the dictionary gains or loses an entry, since either can
    // move the children.
    return children_.back();
}

void Value::add(std::string key, Value value) {
    if (kind_ != Kind::Dictionary) return;
    keys_.push_back(std::move(key));
    children_.push_back(std::move(value));
}

// No kind check is needed, because keys_ is empty for anything but a dictionary.
bool Value::remove(const std::string& key) {
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] != key) continue;
        keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
        children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

void Value::append(Value value) {
    if (kind_ != Kind::Array) return;
    children_.push_back(std::move(value));
}

const Value* findPath(const Value& top, const std::vector<std::string>& path, size_t first) {
    const Value* current = &top;
    // With no elements left from first on, the answer is top itself, whatever its kind.
    for (size_t i = first; i < path.size() && current; ++i) {
        if (!current->is(Value::Kind::Dictionary)) return nullptr;
        current = current->find(path[i]);
    }
    return current;
}

bool setStringAtPath(Value& root, const std::vector<std::string>& path, const std::string& value) {
    Value* current = &root;
    for (size_t i = 0; i < path.size(); ++i) {
        if (!current->is(Value::Kind::Dictionary)) return false;
        Value* found = current->find(path[i]);
        if (i + 1 == path.size()) {
            if (!found)
                current->set(path[i], Value::string(value));
            else if (found->is(Value::Kind::String))
                found->setText(value);
            else
                return false;
            return true;
        }
        // Only values that were there can fail the walk: once a dictionary
        // is made here, the rest of the path goes into new ones, so a false
        // answer never leaves a half-built chain behind.
        if (!found) found = &current->set(path[i], Value::dictionary());
        // Later insertions go into this child's own vectors, so the pointer stays valid during the
        // walk.
        current = found;
    }
    // Reached only for an empty path, which names no entry to store into.
    return false;
}

}  // namespace prefs
}  // namespace platform
