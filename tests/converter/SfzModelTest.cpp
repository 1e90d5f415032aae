// The sfz object model: rendering, label numbering and ownership.
#include <gtest/gtest.h>

#include "SFZ.h"

namespace {

using namespace sfz;

// Builds sfz objects directly and compares the text they render, since that text is what ends up
// in the instrument file. The tests go from single opcodes through LFOs, envelopes and filters to
// whole nodes, and end with copying. LFO and envelope labels come from counters that creating an
// SFZTree restarts, so a test that expects particular label numbers creates a tree first. Objects
// made with new are handed to a node and not deleted by the tests.
TEST(SfzModelTest, ElementRendering) {
    struct Case {
        const char* what;
        bool null;
        int curve;
        const char* expected;
    };
    // The value and its controller are independent: a null value drops only the plain opcode.
    // Curve 0 means no curve, so the curvecc opcode is left out.
    const Case cases[] = {
        {"value and controller", false, 3, " cutoff=500 cutoff_oncc74=1200 cutoff_curvecc74=3\n"},
        {"null value", true, 3, " cutoff_oncc74=1200 cutoff_curvecc74=3\n"},
        {"no curve", false, 0, " cutoff=500 cutoff_oncc74=1200\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SFZElement e("cutoff", 500);
        e.addOnCC(74, 1200, c.curve);
        if (c.null) e.setNullValue();
        EXPECT_EQ(e.toString(" "), c.expected);
    }
    SFZElement empty("x", 1);
    empty.setNullValue();
    // With neither a value nor a controller there is no output at all, not even the newline.
    EXPECT_EQ(empty.toString(" "), "");
}

TEST(SfzModelTest, LfoAndEgLabelsCountPerTreeFromSix) {
    SFZTree tree;
    SFZLfo a(17, TARGET_PITCH, 50, 1, 2.5, 0, 0);
    SFZLfo b(3, TARGET_NOT_USED, 0, 0, 1, 0, 0);
    SFZEg eg(17, TARGET_AMPLITUDE, 100);
    // Labels follow the order of rendering, not the ids 17 and 3. Rendering `a` again keeps 06,
    // and envelopes count separately, so `eg` also gets 06 after two LFOs.
    EXPECT_EQ(a.modulatorToString(),
              " lfo06_wave=1\n lfo06_pitch=50\n lfo06_freq=2.5\n lfo06_phase=0\n lfo06_delay=0\n");
    EXPECT_EQ(b.modulatorToString().substr(0, 8), " lfo07_w");
    EXPECT_EQ(a.modulatorToString().substr(0, 8), " lfo06_w");
    EXPECT_EQ(eg.modulatorToString().substr(0, 16), " eg06_amplitude=");
    // Creating another tree restarts the count: `b`, which was 07, is now the first one rendered
    // and gets 06.
    SFZTree fresh;
    EXPECT_EQ(b.modulatorToString().substr(0, 8), " lfo06_w");
}

TEST(SfzModelTest, EgRendering) {
    SFZTree tree;
    // An envelope without a target renders as a comment but still uses up number 6, which is why
    // the next one is labelled eg07.
    SFZEg none(1, TARGET_NOT_USED, 0);
    EXPECT_EQ(none.modulatorToString(), "//EG WITHOUT TARGET\n");

    SFZEg eg(2, TARGET_VOLUME, -6.25);
    SFZEg::EgPoint p;
    p.time.setValue(0.5);
    p.level.setValue(1);
    p.shape.setValue(0);
    eg.addPoint(p, false);
    // The point is reused for the second call, yet time0 stays 0.5 in the output: addPoint keeps
    // its own copy. The flag true makes the new point, index 1, the sustain point.
    p.time.setValue(1);
    eg.addPoint(p, true);
    // A second target turns the type into TARGET_MULTI. Pitch is written before volume although it
    // was added later, so the output does not follow the order of adding.
    eg.addTarget(TARGET_PITCH, 1200);
    EXPECT_EQ(eg.getTargetType(), TARGET_MULTI);
    EXPECT_EQ(eg.getSustainPointIndex(), 1);
    EXPECT_EQ(eg.getPoint(2), nullptr);
    EXPECT_EQ(eg.modulatorToString(),
              " eg07_pitch=1200\n eg07_volume=-6.25\n eg07_sustain=1\n"
              " eg07_time0=0.5\n eg07_level0=1\n eg07_shape0=0\n"
              " eg07_time1=1\n eg07_level1=1\n eg07_shape1=0\n");
}

TEST(SfzModelTest, FilterSimpleAndUnknown) {
    SFZFilter known(1, TARGET_CUTOFF, 1, LPF_2P, 800, 3);
    EXPECT_EQ(known.modulatorToString(), " fil_type=lpf_2p\n cutoff=800\n resonance=3\n");
    // A filter type outside the known ones still renders, with a placeholder in place of its name.
    SFZFilter odd(1, TARGET_CUTOFF, 1, static_cast<FilterType>(9), 800, 3);
    EXPECT_EQ(odd.modulatorToString().substr(0, 27), " fil_type=TODO filter_type\n");
    SFZSimpleMod simple(4, TARGET_VOLUME, "volume", -3);
    EXPECT_EQ(simple.getIntensity(), -3);
    EXPECT_EQ(simple.toString(), " volume=-3\n\n");
    SFZModUnknown unknown(5, MOD_FILTER, TARGET_NONE);
    EXPECT_EQ(unknown.toString(), " //SFZModUnknown!!!");
    EXPECT_EQ(SFZModulator::getStringTargetType(static_cast<TargetType>(42)), "unknown");
}

TEST(SfzModelTest, NodeRendering) {
    SFZNode node;
    node.addOpCode(new SFZOpCode("lokey=36"));
    // A null opcode leaves no trace in the output.
    node.addOpCode(nullptr);
    EXPECT_EQ(node.toString(), "lokey=36\n\n");

    SFZTree tree;
    auto* region = new SFZNode;
    region->getComment() << "a */ b\n";
    region->addOpCode(new SFZOpCode("key=60"));
    tree.addChild(region);
    EXPECT_EQ(region->getParent(), &tree);
    EXPECT_EQ(tree.toString(), "/*\na * / b\n*/\nkey=60\n\n\n\n");
    EXPECT_NE(tree.getChildren().front()->getOpCode("key=60"), nullptr);
    // The whole text has to match: "key=6" is not found although "key=60" begins with it.
    EXPECT_EQ(tree.getChildren().front()->getOpCode("key=6"), nullptr);
}

TEST(SfzModelTest, CopiesAreDeep) {
    SFZNode original;
    original.getComment() << "c";
    original.addOpCode(new SFZOpCode("lokey=1"));
    auto* lfo = new SFZLfo(9, TARGET_PITCH, 10, 0, 1, 0, 0);
    original.addModulator(lfo);
    original.addChild(new SFZNode);

    SFZNode copy(original);
    // Both LFOs have id 9, and equal text means they also got the same label.
    EXPECT_EQ(copy.toString(), original.toString());
    EXPECT_NE(copy.getOpCodes().front(), original.getOpCodes().front());
    EXPECT_NE(copy.getModulator(9), original.getModulator(9));
    // The copied child must point to its new parent, not back to the original node.
    EXPECT_EQ(copy.getChildren().front()->getParent(), &copy);
    // Changing the original's LFO target leaves the copy's alone.
    lfo->getTargetPtr(TARGET_PITCH)->setValue(99);
    // Restarts the label numbers, so the two texts differ by the changed pitch and not by
    // numbering left over from before.
    SFZTree numbering;
    EXPECT_NE(copy.toString(), original.toString());

    SFZNode assigned;
    assigned.addOpCode(new SFZOpCode("hikey=2"));
    assigned = original;  // appends
    // Assignment keeps the opcode already there: hikey=2 stays and lokey=1 is added, which makes
    // two.
    EXPECT_EQ(assigned.getOpCodes().size(), 2u);
    EXPECT_EQ(assigned.getComment().str(), "c");
}

}  // namespace
