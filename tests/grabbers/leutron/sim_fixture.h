// A fresh default rig of the simulated Leutron library for each test, and a sequence set up on it.
#ifndef MEXPLUGINS_TESTS_LEUTRON_SIM_FIXTURE_H
#define MEXPLUGINS_TESTS_LEUTRON_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "board_setup.h"
#include "lvsim.h"
#include "sequencer_app.h"

class SimTest : public ::testing::Test {
protected:
    void SetUp() override { lvsim_control()->reset(); }
    lvsim::Rig& rig() { return lvsim_control()->rig(); }
    lvsim::Observed& observed() { return lvsim_control()->observed(); }

    // The last value the module received for `name` (-1 when it never received one).
    int64_t lastSent(const std::string& name) {
        int64_t value = -1;
        for (const auto& [sent, v] : observed().parametersSet)
            if (sent == name) value = v;
        return value;
    }

    // Sets a full-frame sequence of `images` up on the rig's boards and activates `app` with it.
    int activateOnRig(SequencerApp& app, uint16_t images = 2) {
        BoardList<4> list;
        std::memset(&list, 0, sizeof list);
        CameraTypeRecord camera;
        DiscoverBoards(list, &camera);
        SequenceConfig record;
        FillSequenceConfig(&app, &record, list.entries, list.count);
        LvROI roi;
        int32_t full[4] = {0, 0, 768, 574};
        SetRegion(&roi, &record, camera, full);
        record.imageCount = images;
        DWORD available, allocated;
        ReserveSequenceBuffer(record, list.entries[1].node, &available, &allocated);
        app.SetConfig(&record);
        return app.Activate(nullptr);
    }
};

// Little-endian byte image of a record, written field by field at its offset.
class Bytes {
public:
    explicit Bytes(std::size_t size) : bytes_(size, 0) {}
    Bytes& u8(std::size_t at, uint8_t v) {
        bytes_.at(at) = v;
        return *this;
    }
    Bytes& u16(std::size_t at, uint16_t v) {
        return u8(at, static_cast<uint8_t>(v)).u8(at + 1, static_cast<uint8_t>(v >> 8));
    }
    Bytes& u32(std::size_t at, uint32_t v) {
        return u16(at, static_cast<uint16_t>(v)).u16(at + 2, static_cast<uint16_t>(v >> 16));
    }
    Bytes& f32(std::size_t at, float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return u32(at, bits);
    }
    Bytes& text(std::size_t at, const std::string& s) {
        for (std::size_t i = 0; i < s.size(); ++i) u8(at + i, static_cast<uint8_t>(s[i]));
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// Byte-for-byte comparison that names the first differing offset.
template <typename Record>
::testing::AssertionResult sameBytes(const Record& record, const Bytes& expected) {
    if (sizeof record != expected.bytes().size())
        return ::testing::AssertionFailure()
               << "record of " << sizeof record << " bytes, expected " << expected.bytes().size();
    const auto* actual = reinterpret_cast<const uint8_t*>(&record);
    for (std::size_t i = 0; i < sizeof record; ++i)
        if (actual[i] != expected.bytes()[i])
            return ::testing::AssertionFailure()
                   << "byte " << i << " is " << int(actual[i]) << ", expected " << int(expected.bytes()[i]);
    return ::testing::AssertionSuccess();
}

#endif
