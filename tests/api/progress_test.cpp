// The host's progress callback (VeldraSetProgressCallback) through the shared
// library, against simulated scales: one call per acknowledged data frame of
// each scale, and not a byte of what the library prints or sends changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "VELDRADLL1.h"
#include "scalesim/scalesim.h"
#include "support/job_run.h"
#include "support/simulated_scales.h"
#include "support/workdir.h"

namespace veldra {
namespace {

using test::ScopedWorkDir;

struct Step {
    int acknowledged;
    int total;
    bool operator==(const Step& other) const {
        return acknowledged == other.acknowledged && total == other.total;
    }
};

void PrintTo(const Step& step, std::ostream* os) {
    *os << step.acknowledged << " of " << step.total;
}

// What the callback saw, per scale. The callback is a plain function, as a
// host's is, so what it records lives here.
struct Recorded {
    std::mutex mutex;
    std::map<std::string, std::vector<Step>> steps;
};
Recorded& recorded() {
    static Recorded instance;
    return instance;
}

void VELDRA_CALL recordProgress(const char* scale, int acknowledged, int total) {
    std::lock_guard<std::mutex> lock(recorded().mutex);
    recorded().steps[scale].push_back({acknowledged, total});
}

// Registers the recorder for one test and always unregisters it.
class RegisteredRecorder {
public:
    RegisteredRecorder() {
        recorded().steps.clear();
        VeldraSetProgressCallback(recordProgress);
    }
    ~RegisteredRecorder() { VeldraSetProgressCallback(nullptr); }
    RegisteredRecorder(const RegisteredRecorder&) = delete;
    RegisteredRecorder& operator=(const RegisteredRecorder&) = delete;
};

std::vector<Step> countUpTo(int total, int last) {
    std::vector<Step> steps;
    for (int i = 0; i <= last; ++i) steps.push_back({i, total});
    return steps;
}

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::copyExampleConfig();
        test::writeFile("products.csv",
                        test::readFile(std::string(VELDRA_SOURCE_DIR) + "/examples/products.csv"));
        sim_.setFrameObserver([this](const sim::FrameEvent& event) {
            std::lock_guard<std::mutex> lock(framesMutex_);
            if (event.kind == "data" || event.kind == "message") ++dataFrames_[event.address];
        });
    }

    void writeIps(const std::vector<std::string>& addresses) {
        std::string text;
        for (const std::string& address : addresses) text += address + "\n";
        test::writeFile("scales.txt", text);
    }

    int dataFrames(const std::string& address) {
        std::lock_guard<std::mutex> lock(framesMutex_);
        return dataFrames_[address];
    }

    ScopedWorkDir dir_;
    std::mutex framesMutex_;
    std::map<std::string, int> dataFrames_;
    test::CheckedSimulator sim_;
};

TEST_F(ProgressTest, CountsEveryAcknowledgedFrameOfEachScale) {
    struct Case {
        const char* name;
        char* (*call)(const char*, const char*);
    };
    for (const Case& c : {Case{"raw", SendPluFile}, Case{"json", SendPluJsonData}}) {
        SCOPED_TRACE(c.name);
        const std::string first = sim_.addScale();
        const std::string second = sim_.addScale();
        writeIps({first, second});
        RegisteredRecorder recorder;
        test::runExport([&] { return c.call("scales.txt", "products.csv"); });
        for (const std::string& address : {first, second}) {
            const int frames = dataFrames(address);
            ASSERT_GT(frames, 0);
            EXPECT_EQ(recorded().steps[address], countUpTo(frames, frames)) << address;
        }
    }
}

// A scale that refuses a frame ends its count there; a scale that cannot be
// reached is never reported.
TEST_F(ProgressTest, StopsAtTheFrameAScaleRefuses) {
    sim::ScaleOptions naks;
    naks.faults.nakAtFrame = 3;  // header, first data frame, then this one
    const std::string healthy = sim_.addScale();
    const std::string refusing = sim_.addScale(naks);
    const std::string down = sim::unusedLoopbackAddress();
    writeIps({healthy, refusing, down});
    RegisteredRecorder recorder;
    test::runExport([] { return SendPluFile("scales.txt", "products.csv"); });
    const int total = dataFrames(healthy);
    ASSERT_GT(total, 2);
    EXPECT_EQ(recorded().steps[healthy], countUpTo(total, total));
    EXPECT_EQ(recorded().steps[refusing], countUpTo(total, 1));
    EXPECT_EQ(recorded().steps.count(down), 0u);
}

TEST_F(ProgressTest, NullUnregisters) {
    writeIps({sim_.addScale()});
    {
        RegisteredRecorder recorder;
        VeldraSetProgressCallback(nullptr);
        test::runExport([] { return SendPluFile("scales.txt", "products.csv"); });
        EXPECT_TRUE(recorded().steps.empty());
    }
}

// The same job with and without a callback: the same console lines and the
// same bytes on the wire.
TEST_F(ProgressTest, ChangesNothingPrintedOrSent) {
    const std::string address = sim_.addScale();
    writeIps({address});
    const test::JobRun plain =
        test::runExport([] { return SendPluFile("scales.txt", "products.csv"); });
    const std::vector<sim::Bytes> plainFrames = sim_.state(address).frames;
    sim_.clear(address);
    test::JobRun watched;
    {
        RegisteredRecorder recorder;
        watched = test::runExport([] { return SendPluFile("scales.txt", "products.csv"); });
        EXPECT_FALSE(recorded().steps.empty());
    }
    EXPECT_EQ(watched.out, plain.out);
    EXPECT_EQ(watched.err, plain.err);
    EXPECT_EQ(sim_.state(address).frames, plainFrames);
}

}  // namespace
}  // namespace veldra
