#pragma once
// An in-memory sfz document shared by the converters: a tree of header
// nodes with comment text, opcode lines and modulators (envelope
// generators, LFOs, filters, simple modulators), each rendering itself as
// sfz text. LFOs and EGs render under "lfoNN_" and "egNN_" prefixes numbered
// per document from 6, in the order they are first rendered.
//
// Ownership: a node owns its children, op codes and modulators; an element
// owns its controller links; an LFO or EG owns its target elements. Copies
// are deep: a copied node or element holds copies of what it owns.
// Numbers render in the classic locale with the stream's default format.
// Single-threaded: the label numbering is process-wide.
#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace sfz {

enum TargetType {
    TARGET_NOT_USED = 0,
    TARGET_PITCH = 1,
    TARGET_VOLUME = 2,
    TARGET_AMPLITUDE = 3,
    TARGET_CUTOFF = 4,
    TARGET_MULTI = 5,
    TARGET_NONE = 99,  // like TARGET_NOT_USED: no target element
};

enum ModType { MOD_SIMPLE = 0, MOD_LFO = 1, MOD_EG = 2, MOD_FILTER = 3 };

enum FilterType {
    LPF_1P = 0, HPF_1P = 1, LPF_2P = 5, HPF_2P = 6, BPF_2P = 7, BRF_2P = 8,
    LPF_4P = 10, HPF_4P = 11, BPF_4P = 12, BRF_4P = 13, LPF_6P = 14, HPF_6P = 15,
};

typedef int WaveType;

// "%02d".
std::string zeroPad(int n);

// Label numbers of the LFOs and EGs rendered so far (modulator id -> label)
// and the next free labels; a new SFZTree resets them.
extern std::map<int, int> gLfoIdCpt;
extern std::map<int, int> gEgIdCpt;
extern int gLfoCpt;
extern int gEgCpt;

class SFZObject {
public:
    SFZObject() = default;
    SFZObject(const SFZObject&) : _parent(nullptr) {}
    SFZObject& operator=(const SFZObject&) { return *this; }
    virtual ~SFZObject() = default;
    virtual std::string toString() = 0;

    SFZObject* getParent() const { return _parent; }
    void setParent(SFZObject* parent) { _parent = parent; }

private:
    SFZObject* _parent = nullptr;  // not owned
};

class SFZOnCC {
public:
    SFZOnCC(int controller, double value, int curve) : _controller(controller), _value(value), _curve(curve) {}
    // p_onccN=value, then p_curveccN=curve when a curve is set.
    std::string toString(const std::string& prefix) const;
    int getController() const { return _controller; }
    double getValue() const { return _value; }
    int getCurve() const { return _curve; }

private:
    int _controller;
    double _value;
    int _curve;  // 0: none
};

class SFZElement {
public:
    SFZElement() = default;
    SFZElement(const std::string& name, double value) : _name(name), _value(value) {}
    SFZElement(const SFZElement& other);
    SFZElement& operator=(const SFZElement& other);
    virtual ~SFZElement() = default;

    const std::string& getName() const { return _name; }
    void setName(const std::string& name) { _name = name; }
    double getValue() const { return _value; }
    void setValue(double value) { _value = value; }
    // Leaves the plain name=value part out of the rendering.
    void setNullValue() { _null = true; }
    void addOnCC(int controller, double value, int curve);
    // prefix name=value (unless null), then each controller link under
    // prefix + name; a line end when anything was written.
    std::string toString(const std::string& prefix) const;

private:
    std::string _name;
    double _value = 0.0;
    bool _null = false;
    std::vector<std::unique_ptr<SFZOnCC>> _onCCs;
};

class SFZOpCode : public SFZObject {
public:
    explicit SFZOpCode(const std::string& text) : _text(text) {}
    std::string toString() override { return _text; }

private:
    std::string _text;
};

class SFZModulator : public SFZObject {
public:
    SFZModulator(int id, ModType type, TargetType targetType, double intensity)
        : _id(id), _type(type), _targetType(targetType), _intensity(intensity) {}
    virtual SFZModulator* clone() const = 0;
    std::string toString() override { return modulatorToString(); }
    virtual std::string modulatorToString() = 0;

    int getId() const { return _id; }
    ModType getType() const { return _type; }
    TargetType getTargetType() const { return _targetType; }
    void setTargetType(TargetType t) { _targetType = t; }
    double getIntensity() const { return _intensity; }
    void setIntensity(double v) { _intensity = v; }
    std::string getStringTargetType() const { return getStringTargetType(_targetType); }
    static std::string getStringTargetType(TargetType t);

protected:
    int _id;
    ModType _type;
    TargetType _targetType;
    double _intensity;
};

// Target elements of an LFO or EG, one per target type, owned.
class SFZTargets {
public:
    SFZTargets() = default;
    SFZTargets(const SFZTargets& other);
    SFZTargets& operator=(const SFZTargets& other);
    SFZElement* get(TargetType t);  // created empty when absent
    void set(TargetType t, double intensity);
    bool empty() const { return _map.empty(); }
    std::string render(const std::string& prefix) const;

private:
    std::map<TargetType, std::unique_ptr<SFZElement>> _map;
};

class SFZSimpleMod : public SFZModulator {
public:
    SFZSimpleMod(int id, TargetType targetType, const std::string& name, double value);
    SFZModulator* clone() const override { return new SFZSimpleMod(*this); }
    std::string modulatorToString() override;
    SFZElement& getTarget() { return _target; }

private:
    SFZElement _target;
};

class SFZLfo : public SFZModulator {
public:
    SFZLfo(int id, TargetType targetType, double intensity, WaveType wave, double freq, double phase,
           double delay);
    SFZModulator* clone() const override { return new SFZLfo(*this); }
    std::string modulatorToString() override;

    WaveType getWaveType() const { return _wave; }
    SFZElement& getFreq() { return _freq; }
    SFZElement& getPhase() { return _phase; }
    SFZElement& getDelay() { return _delay; }
    void setFreq(double v) { _freq.setValue(v); }
    void setPhase(double v) { _phase.setValue(v); }
    void setDelay(double v) { _delay.setValue(v); }
    void addTarget(TargetType t, double intensity);
    SFZElement* getTargetPtr(TargetType t) { return _targets.get(t); }

private:
    WaveType _wave;
    SFZTargets _targets;
    SFZElement _freq, _phase, _delay;
};

class SFZEg : public SFZModulator {
public:
    struct EgPoint {
        SFZElement time, level, shape;
    };

    SFZEg(int id, TargetType targetType, double intensity);
    SFZModulator* clone() const override { return new SFZEg(*this); }
    std::string modulatorToString() override;

    void addTarget(TargetType t, double intensity);
    SFZElement* getTargetPtr(TargetType t) { return _targets.get(t); }
    void addPoint(const EgPoint& point, bool sustain);
    int getNbPoints() const { return static_cast<int>(_points.size()); }
    EgPoint* getPoint(int index);
    int getSustainPointIndex() const { return _sustain; }
    void setSustainPointIndex(int index) { _sustain = index; }

private:
    SFZTargets _targets;
    std::vector<EgPoint> _points;
    int _sustain = 0;
};

class SFZFilter : public SFZModulator {
public:
    SFZFilter(int id, TargetType targetType, double intensity, FilterType filterType, double cutoff,
              double resonance);
    SFZModulator* clone() const override { return new SFZFilter(*this); }
    std::string modulatorToString() override;

    FilterType getFilterType() const { return _filterType; }
    void setFilterType(FilterType t) { _filterType = t; }
    SFZElement& getCutoff() { return _cutoff; }
    SFZElement& getResonance() { return _resonance; }
    void setCutoff(double v) { _cutoff.setValue(v); }
    void setResonance(double v) { _resonance.setValue(v); }
    std::string getFilterStringType() const;

private:
    FilterType _filterType;
    SFZElement _cutoff, _resonance;
};

class SFZModUnknown : public SFZModulator {
public:
    SFZModUnknown(int id, ModType type, TargetType targetType) : SFZModulator(id, type, targetType, 1.0) {}
    SFZModulator* clone() const override { return new SFZModUnknown(*this); }
    std::string modulatorToString() override { return " //SFZModUnknown!!!"; }
};

class SFZNode : public SFZObject {
public:
    SFZNode() = default;
    // Copies append deep copies of the other node's comment text, children,
    // op codes and modulators.
    SFZNode(const SFZNode& other);
    SFZNode& operator=(const SFZNode& other);
    ~SFZNode() override;
    std::string toString() override;

    // Each ignores null, takes ownership, sets the item's parent, appends.
    void addChild(SFZNode* child);
    void addOpCode(SFZOpCode* opCode);
    void addModulator(SFZModulator* modulator);

    const std::list<SFZNode*>& getChildren() const { return _children; }
    const std::list<SFZOpCode*>& getOpCodes() const { return _opCodes; }
    const std::list<SFZModulator*>& getModulators() const { return _modulators; }
    std::stringstream& getComment() { return _comment; }
    SFZOpCode* getOpCode(const std::string& text) const;
    SFZModulator* getModulator(int id) const;

private:
    void appendCopies(const SFZNode& other);

    std::stringstream _comment;
    std::list<SFZNode*> _children;
    std::list<SFZOpCode*> _opCodes;
    std::list<SFZModulator*> _modulators;
};

class SFZTree : public SFZNode {
public:
    // Resets the LFO and EG label numbering.
    SFZTree();
    SFZTree(const SFZTree&) = delete;
    SFZTree& operator=(const SFZTree&) = delete;

    std::stringstream& getControl() { return _control; }
    SFZNode* getCurrentNode() const { return _current; }
    void setCurrentNode(SFZNode* node) { _current = node; }

private:
    std::stringstream _control;  // not rendered
    SFZNode* _current;
};

}  // namespace sfz
