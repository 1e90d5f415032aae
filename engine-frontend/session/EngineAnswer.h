#pragma once
// What one engine request came to: either the session refused it before the
// engine was asked (its state did not admit the request), or the engine was
// asked and gave its answer, 0 for success and any other number, -1
// included, an engine error. The two never share a number: a front end
// that hands a host a number says, with resultOr, what a refused request
// answers there.
#include <cstdint>
#include <ostream>

namespace vantor {

class EngineAnswer {
public:
    // The session did not send the request.
    static constexpr EngineAnswer notSent() { return EngineAnswer(false, 0); }
    // The engine was asked and answered result.
    static constexpr EngineAnswer answered(int32_t result) { return EngineAnswer(true, result); }

    // Whether the engine was asked.
    constexpr bool sent() const { return _sent; }
    // The engine was asked and answered 0.
    constexpr bool ok() const { return _sent && _result == 0; }
    // The engine was asked and answered an error.
    constexpr bool failed() const { return _sent && _result != 0; }
    // The engine's answer, or whenNotSent for a request it never saw.
    constexpr int32_t resultOr(int32_t whenNotSent) const { return _sent ? _result : whenNotSent; }

    constexpr bool operator==(const EngineAnswer& o) const {
        return _sent == o._sent && (!_sent || _result == o._result);
    }
    constexpr bool operator!=(const EngineAnswer& o) const { return !(*this == o); }

private:
    constexpr EngineAnswer(bool sent, int32_t result) : _sent(sent), _result(result) {}

    bool _sent;
    int32_t _result;  // meaningful only when sent
};

inline std::ostream& operator<<(std::ostream& out, const EngineAnswer& a) {
    return a.sent() ? out << "answered " << a.resultOr(0) : out << "not sent";
}

}  // namespace vantor
