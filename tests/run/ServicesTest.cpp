// The seams: the scripted dialogs, the stand-in used while no dialogs are installed, and the
// scoped override that puts the previous set of services back.
#include "run/AppFolder.h"
#include "run/Dialogs.h"
#include "run/ProcessEnd.h"
#include "run/Services.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace run {
namespace {

// Each queued answer serves one call: the second question falls back to No and the second file
// request to an empty string. Calls are recorded as kind, colon and text, whether or not an answer
// was queued.
TEST(ScriptedDialogsTest, RecordsInOrderAndAnswersFromItsQueues) {
    ScriptedDialogs scripted;
    scripted.setNextAnswer(Answer::Yes);
    scripted.setNextFileName(u"/tmp/a.txt"_s);
    scripted.information(u"i"_s);
    EXPECT_EQ(scripted.question(u"q1"_s), Answer::Yes);
    EXPECT_EQ(scripted.question(u"q2"_s), Answer::No);  // nothing queued
    EXPECT_EQ(scripted.openFileName(u"f"_s), u"/tmp/a.txt"_s);
    EXPECT_EQ(scripted.openFileName(u"f"_s), QString());
    scripted.warning(u"w"_s);
    scripted.beep();
    EXPECT_EQ(scripted.shown(),
              (QStringList{u"information: i"_s, u"question: q1"_s, u"question: q2"_s, u"open: f"_s,
                           u"open: f"_s, u"warning: w"_s, u"beep"_s}));
}

// With a null pointer in the services, dialogs() still returns a usable object; its question
// answers Cancel, where an empty script answers No.
TEST(ServicesTest, WithoutInstalledDialogsNothingIsShownAndNothingConsents) {
    ScopedOverride over(services());
    over->dialogs = nullptr;
    EXPECT_EQ(dialogs().question(u"q"_s), Answer::Cancel);
    EXPECT_EQ(dialogs().openFileName(u"f"_s), QString());
}

TEST(ServicesTest, AScopedOverrideReplacesForItsLifetimeAndRestores) {
    ScriptedDialogs outer;
    ScriptedDialogs inner;
    services().dialogs = &outer;
    services().appFolder = u"/outer/"_s;
    {
        ScopedOverride over(services());
        over->dialogs = &inner;
        over->appFolder = u"/inner/"_s;
        over->yieldInterval = 0ms;
        std::vector<int> ends;
        // The lambda holds a reference to ends, which is destroyed just before over restores the
        // old services, so endProcess must not be called in between.
        over->endProcess = [&ends](int code) { ends.push_back(code); };
        EXPECT_EQ(&dialogs(), &inner);
        EXPECT_EQ(AppFolder(), u"/inner/"_s);
        endProcess(3);  // observed, so the call returns
        EXPECT_EQ(ends, std::vector<int>{3});
    }
    EXPECT_EQ(&dialogs(), &outer);
    EXPECT_EQ(AppFolder(), u"/outer/"_s);
    // The outer set never assigned these two, so they show that members changed only inside the
    // scope are restored too.
    EXPECT_EQ(services().yieldInterval, 15ms);
    EXPECT_FALSE(services().endProcess);
    // The services outlive this test but point at the local outer, so they are reset before it is
    // destroyed.
    services() = {};
}

}  // namespace
}  // namespace run
