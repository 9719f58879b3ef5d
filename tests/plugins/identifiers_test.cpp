// The error identifiers of the plug-ins, "mexplugins:FUNCTION:reason", one refusal of each: the
// checks that several plug-ins share (the geometry and Kalman argument checks) name the
// function that the host is running, not one fixed name.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mex_test.h"

namespace {

using mexhost::ArrayPtr;

struct Case {
    const char* plugin;
    int nlhs;
    std::function<std::vector<ArrayPtr>()> inputs;
    const char* message;
    const char* identifier;
};

std::vector<ArrayPtr> list(ArrayPtr a, ArrayPtr b) {
    std::vector<ArrayPtr> inputs;
    inputs.push_back(std::move(a));
    inputs.push_back(std::move(b));
    return inputs;
}

std::vector<ArrayPtr> list(ArrayPtr a, ArrayPtr b, ArrayPtr c) {
    std::vector<ArrayPtr> inputs = list(std::move(a), std::move(b));
    inputs.push_back(std::move(c));
    return inputs;
}

TEST(ErrorIdentifiers, OneRefusalOfEachPlugin) {
    const auto points = [] { return mexhost::doubleMatrix(2, 2, {0, 1, 0, 1}); };
    const auto int32Points = [] { return mexhost::int32Matrix(2, 2, {0, 1, 0, 1}); };
    const auto notModel = [] { return list(mexhost::doubleMatrix(3, 1, {0, 0, 0}), mexhost::doubleScalar(5)); };
    const Case cases[] = {
        {"spangridcut", 1, [&] { return list(int32Points(), points(), mexhost::doubleScalar(1)); },
         "Input argument must be of type double.", "mexplugins:spangridcut:notDouble"},
        {"spangridcut", 2, [&] { return list(points(), points(), mexhost::doubleScalar(1)); },
         "One output parameter required.", "mexplugins:spangridcut:nargout"},
        {"spangrid", 1, [&] { return list(int32Points(), points()); }, "Input argument must be of type double.",
         "mexplugins:spangrid:notDouble"},
        {"spangrid", 1, [&] { return list(points(), mexhost::doubleMatrix(2, 3)); },
         "The points in the coordinate matrices have different number of dimensions.",
         "mexplugins:spangrid:dimensionMismatch"},
        {"offsetgrid", 2, [&] { return list(points(), int32Points()); }, "Input argument must be of type double.",
         "mexplugins:offsetgrid:notDouble"},
        {"offsetgrid", 2, [&] { return list(points(), mexhost::doubleMatrix(2, 3)); },
         "Only 2D point coordinates are supported.", "mexplugins:offsetgrid:not2D"},
        {"assignsolve", 4, [&] { return list(points(), points()); }, "Error: five input arguments are required.",
         "mexplugins:assignsolve:nargin"},
        {"linkpoints_augment", 2, [&] { return list(points(), mexhost::doubleScalar(1)); },
         "Error: D (input 1) must be a real sparse double matrix; it is a 2-by-2 double array.",
         "mexplugins:linkpoints_augment:badInput"},
        {"exodeviance", 3, notModel, "The model (input 2) must be a structure.", "mexplugins:exodeviance:badInput"},
        {"exoresiduals", 3, notModel, "The model (input 2) must be a structure.", "mexplugins:exoresiduals:badInput"},
        {"meshdeviance", 1, notModel, "The model (input 2) must be a structure.", "mexplugins:meshdeviance:badInput"},
        {"meshresiduals", 3, notModel, "The model (input 2) must be a structure.", "mexplugins:meshresiduals:badInput"},
#if defined(MEXPLUGINS_TEST_GRABBERS)
        {"lvcapture", 1,
         [] {
             std::vector<ArrayPtr> in;
             in.push_back(mexhost::charArray("close"));
             return in;
         },
         "No framegrabber open error", "mexplugins:lvcapture:notOpen"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + ": " + c.identifier);
        auto plugin = mextest::loadFresh(c.plugin);
        const std::vector<ArrayPtr> inputs = c.inputs();
        EXPECT_TRUE(mextest::failsWith(*plugin, c.nlhs, mextest::args(inputs), c.message, c.identifier));
    }
}

#if defined(MEXPLUGINS_TEST_GRABBERS)
TEST(ErrorIdentifiers, OlcaptureWithoutBoards) {
    mextest::setEnvironment("OLFG32_SIM_BOARDS", "0");
    auto plugin = mextest::loadFresh("olcapture");
    const ArrayPtr open = mexhost::charArray("open");
    EXPECT_TRUE(mextest::failsWith(*plugin, 2, {open.get()}, "DT error occurred: -3", "mexplugins:olcapture:noBoard"));
    mextest::unsetEnvironment("OLFG32_SIM_BOARDS");
}
#endif

}  // namespace
