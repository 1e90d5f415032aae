/*
 * Builds and renders the sfz document tree. A node's toString walks its op codes, modulators and
 * children in turn; LFOs and EGs first fetch their label number and then pass a prefix such as "
 * lfo06_" down to their elements, which append their own name, value and controller links. The
 * label maps and counters are shared by the whole process and restarted by the SFZTree
 * constructor, so one document should be fully rendered before the next tree is created.
 */
#include "SFZ.h"

#include <cstdio>
#include <locale>

namespace sfz {

std::map<int, int> gLfoIdCpt;
std::map<int, int> gEgIdCpt;
int gLfoCpt = 6;
int gEgCpt = 6;

namespace {

// The classic locale keeps the decimal point a point and leaves out digit grouping, whatever the
// global locale is. The default format gives six significant digits, so 1234.567 is written as
// 1234.57.
std::ostringstream numberStream() {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    return out;
}

// Gives an id the same label each time it is asked for, so rendering a document twice yields the
// same text. With next at 6, ids 3, 9, 3 get 6, 7, 6. A cloned modulator keeps its id and
// therefore shares the label of its source.
int labelFor(std::map<int, int>& ids, int& next, int id) {
    auto found = ids.find(id);
    if (found != ids.end()) return found->second;
    const int label = next++;
    ids[id] = label;
    return label;
}

}  // namespace

std::string zeroPad(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

// The prefix is repeated before the curve and its leading space separates the two opcodes: "
// lfo06_pitch" with controller 1, value 50 and curve 2 gives " lfo06_pitch_oncc1=50
// lfo06_pitch_curvecc1=2".
std::string SFZOnCC::toString(const std::string& prefix) const {
    std::ostringstream out = numberStream();
    out << prefix << "_oncc" << _controller << "=" << _value;
    if (_curve != 0) out << prefix << "_curvecc" << _controller << "=" << _curve;
    return out.str();
}

SFZElement::SFZElement(const SFZElement& other) : _name(other._name), _value(other._value), _null(other._null) {
    for (const auto& cc : other._onCCs) _onCCs.push_back(std::make_unique<SFZOnCC>(*cc));
}

SFZElement& SFZElement::operator=(const SFZElement& other) {
    if (this != &other) {
        // The copy is completed before any member changes, so an allocation failure leaves this
        // element as it was.
        SFZElement copy(other);
        _name = std::move(copy._name);
        _value = copy._value;
        _null = copy._null;
        _onCCs = std::move(copy._onCCs);
    }
    return *this;
}

void SFZElement::addOnCC(int controller, double value, int curve) {
    _onCCs.push_back(std::make_unique<SFZOnCC>(controller, value, curve));
}

// Value and links share one line: " lfo06_pitch=100 lfo06_pitch_oncc1=50". A null element can
// still write its links; with no links it yields an empty string and no line end.
std::string SFZElement::toString(const std::string& prefix) const {
    std::ostringstream out = numberStream();
    if (!_null) out << prefix << _name << "=" << _value;
    for (const auto& cc : _onCCs) out << cc->toString(prefix + _name);
    std::string text = out.str();
    if (!text.empty()) text += "\n";
    return text;
}

std::string SFZModulator::getStringTargetType(TargetType t) {
    switch (t) {
    case TARGET_NOT_USED: return "not_used";
    case TARGET_PITCH: return "pitch";
    case TARGET_VOLUME: return "volume";
    case TARGET_AMPLITUDE: return "amplitude";
    case TARGET_CUTOFF: return "cutoff";
    case TARGET_MULTI: return "multi";
    default: return "unknown";
    }
}

SFZTargets::SFZTargets(const SFZTargets& other) {
    for (const auto& [t, e] : other._map) _map[t] = std::make_unique<SFZElement>(*e);
}

SFZTargets& SFZTargets::operator=(const SFZTargets& other) {
    if (this != &other) {
        SFZTargets copy(other);
        _map = std::move(copy._map);
    }
    return *this;
}

// The pointer belongs to this object and becomes invalid when set() is called for the same target
// or the object is assigned to.
SFZElement* SFZTargets::get(TargetType t) {
    auto& slot = _map[t];
    if (!slot) slot = std::make_unique<SFZElement>();
    return slot.get();
}

// Replaces an existing element as a whole, so controller links added to it earlier are lost.
void SFZTargets::set(TargetType t, double intensity) {
    _map[t] = std::make_unique<SFZElement>(SFZModulator::getStringTargetType(t), intensity);
}

std::string SFZTargets::render(const std::string& prefix) const {
    std::string text;
    for (const auto& [t, e] : _map) text += e->toString(prefix);
    return text;
}

// Both values mean that the constructors create no target element; without this test one named
// "not_used" or "unknown" would be rendered.
static bool hasTarget(TargetType t) { return t != TARGET_NOT_USED && t != TARGET_NONE; }

SFZSimpleMod::SFZSimpleMod(int id, TargetType targetType, const std::string& name, double value)
    : SFZModulator(id, MOD_SIMPLE, targetType, value), _target(name, value) {}

std::string SFZSimpleMod::modulatorToString() { return _target.toString(" ") + "\n"; }

SFZLfo::SFZLfo(int id, TargetType targetType, double intensity, WaveType wave, double freq, double phase,
               double delay)
    : SFZModulator(id, MOD_LFO, targetType, intensity),
      _wave(wave),
      _freq("freq", freq),
      _phase("phase", phase),
      _delay("delay", delay) {
    if (hasTarget(targetType)) _targets.set(targetType, intensity);
}

void SFZLfo::addTarget(TargetType t, double intensity) {
    _targets.set(t, intensity);
    // The type becomes TARGET_MULTI on any further target, even one that repeats the first type.
    if (hasTarget(_targetType)) _targetType = TARGET_MULTI;
}

std::string SFZLfo::modulatorToString() {
    // Labels are handed out at rendering, not at construction, so the numbers follow the order of
    // the tree.
    const int label = labelFor(gLfoIdCpt, gLfoCpt, _id);
    const std::string prefix = " lfo" + zeroPad(label) + "_";
    std::ostringstream out = numberStream();
    out << prefix << "wave=" << _wave << "\n";
    out << _targets.render(prefix);
    out << _freq.toString(prefix) << _phase.toString(prefix) << _delay.toString(prefix);
    return out.str();
}

SFZEg::SFZEg(int id, TargetType targetType, double intensity) : SFZModulator(id, MOD_EG, targetType, intensity) {
    if (hasTarget(targetType)) _targets.set(targetType, intensity);
}

void SFZEg::addTarget(TargetType t, double intensity) {
    _targets.set(t, intensity);
    if (hasTarget(_targetType)) _targetType = TARGET_MULTI;
}

void SFZEg::addPoint(const EgPoint& point, bool sustain) {
    _points.push_back(point);
    // The index counts from 0 and refers to the point just added; a later sustain point overrides
    // it.
    if (sustain) _sustain = static_cast<int>(_points.size()) - 1;
}

// Answers null outside the valid range. A later addPoint may move the vector's storage, so the
// pointer should not be kept across it.
SFZEg::EgPoint* SFZEg::getPoint(int index) {
    if (index < 0 || index >= getNbPoints()) return nullptr;
    return &_points[static_cast<size_t>(index)];
}

std::string SFZEg::modulatorToString() {
    // The label is taken before the check for targets, so an EG without targets uses up a number
    // too.
    const int label = labelFor(gEgIdCpt, gEgCpt, _id);
    const std::string prefix = " eg" + zeroPad(label) + "_";
    if (_targets.empty()) return "//EG WITHOUT TARGET\n";
    std::ostringstream out = numberStream();
    out << _targets.render(prefix);
    out << prefix << "sustain=" << _sustain << "\n";
    for (size_t i = 0; i < _points.size(); ++i) {
        const std::string n = std::to_string(i);
        // The index is part of the prefix, and the element's own name would follow it. An unnamed
        // element with value 0.5 at index 0 gives " eg06_time0=0.5".
        out << _points[i].time.toString(prefix + "time" + n);
        out << _points[i].level.toString(prefix + "level" + n);
        out << _points[i].shape.toString(prefix + "shape" + n);
    }
    return out.str();
}

SFZFilter::SFZFilter(int id, TargetType targetType, double intensity, FilterType filterType, double cutoff,
                     double resonance)
    : SFZModulator(id, MOD_FILTER, targetType, intensity),
      _filterType(filterType),
      _cutoff("cutoff", cutoff),
      _resonance("resonance", resonance) {}

std::string SFZFilter::getFilterStringType() const {
    switch (static_cast<int>(_filterType)) {
    case LPF_1P: return "lpf_1p";
    case HPF_1P: return "hpf_1p";
    case LPF_2P: return "lpf_2p";
    case HPF_2P: return "hpf_2p";
    case BPF_2P: return "bpf_2p";
    case BRF_2P: return "brf_2p";
    case LPF_4P: return "lpf_4p";
    case HPF_4P: return "hpf_4p";
    case BPF_4P: return "bpf_4p";
    case BRF_4P: return "brf_4p";
    case LPF_6P: return "lpf_6p";
    case HPF_6P: return "hpf_6p";
    default: return "TODO filter_type";
    }
}

// LPF_2P with cutoff 1200 and resonance 3 gives the lines " fil_type=lpf_2p", " cutoff=1200" and "
// resonance=3".
std::string SFZFilter::modulatorToString() {
    return " fil_type=" + getFilterStringType() + "\n" + _cutoff.toString(" ") + _resonance.toString(" ");
}

SFZNode::SFZNode(const SFZNode& other) : SFZObject(other) { appendCopies(other); }

SFZNode& SFZNode::operator=(const SFZNode& other) {
    // Assignment adds to what the node already holds. Without the self test the loops would append
    // to the very lists they walk and never reach the end.
    if (this != &other) appendCopies(other);
    return *this;
}

void SFZNode::appendCopies(const SFZNode& other) {
    _comment << other._comment.str();
    for (SFZNode* child : other._children) addChild(new SFZNode(*child));
    for (SFZOpCode* op : other._opCodes) addOpCode(new SFZOpCode(*op));
    // clone() keeps the concrete modulator class, which a copy through the base pointer could not.
    // The add methods set the parent to this node, as copied objects start without one.
    for (SFZModulator* mod : other._modulators) addModulator(mod->clone());
}

// Deleting a child deletes its whole subtree. Items must therefore come from new and be added to
// one node only, once, or they would be deleted twice.
SFZNode::~SFZNode() {
    for (SFZNode* child : _children) delete child;
    for (SFZOpCode* op : _opCodes) delete op;
    for (SFZModulator* mod : _modulators) delete mod;
}

void SFZNode::addChild(SFZNode* child) {
    if (!child) return;
    child->setParent(this);
    _children.push_back(child);
}

void SFZNode::addOpCode(SFZOpCode* opCode) {
    if (!opCode) return;
    opCode->setParent(this);
    _opCodes.push_back(opCode);
}

void SFZNode::addModulator(SFZModulator* modulator) {
    if (!modulator) return;
    modulator->setParent(this);
    _modulators.push_back(modulator);
}

// Compares the whole opcode text, so "key=60" is found but "key" alone is not. The first match is
// answered, null if there is none, and the node keeps ownership.
SFZOpCode* SFZNode::getOpCode(const std::string& text) const {
    for (SFZOpCode* op : _opCodes)
        if (op->toString() == text) return op;
    return nullptr;
}

// Searches this node only, not its children; of several modulators with the same id the first
// added is answered.
SFZModulator* SFZNode::getModulator(int id) const {
    for (SFZModulator* mod : _modulators)
        if (mod->getId() == id) return mod;
    return nullptr;
}

std::string SFZNode::toString() {
    std::string text;
    std::string comment = _comment.str();
    if (!comment.empty()) {
        // The comment's own text never closes the block.
        std::string::size_type at = 0;
        while ((at = comment.find("*/", at)) != std::string::npos) comment.replace(at, 2, "* /");
        text += "/*\n" + comment + "*/\n";
    }
    // Own opcodes come before the children, so that they stay under this node's header and not
    // under that of a child.
    for (SFZOpCode* op : _opCodes) text += op->toString() + "\n";
    for (SFZModulator* mod : _modulators) text += mod->toString() + "\n";
    for (SFZNode* child : _children) text += child->toString() + "\n";
    return text + "\n";
}

// The tree is its own root and starts as the current node. Clearing the maps along with the
// counters matters: an old id left behind would keep its former label, which the restarted counter
// could hand out again.
SFZTree::SFZTree() : _current(this) {
    gLfoIdCpt.clear();
    gEgIdCpt.clear();
    gLfoCpt = 6;
    gEgCpt = 6;
}

}  // namespace sfz
