/*
 * Checks the dialog templates: each id that DialogTemplateIds lists must be found by
 * FindDialogTemplate, template 102 must carry its size, font, tab and icon buttons as stated, and
 * ParseDialogTemplate must refuse broken JSON with an error that names why.
 */
#include "platform/DialogTemplate.h"

#include <gtest/gtest.h>

namespace {

TEST(DialogTemplates, EveryResourceTemplateParses) {
    const auto ids = platform::DialogTemplateIds();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(ids.empty());
    for (int id : ids) {
        QString error;
        // On failure, the error filled in by FindDialogTemplate is printed next to the id.
        EXPECT_NE(platform::FindDialogTemplate(id, &error), nullptr)
            << id << ": " << error.toStdString();
    }
}

TEST(DialogTemplates, MainWindowTemplateHasItsControls) {
    const auto* t = platform::FindDialogTemplate(102);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, QSize(457, 342));
    EXPECT_EQ(t->fontName, "Arial");
    const auto* tab = t->Control(1000);
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->kind, "tab");
    EXPECT_EQ(tab->rect, QRect(5, 15, 447, 295));
    for (int id : {1069, 1002, 1032}) {
        ASSERT_NE(t->Control(id), nullptr) << id;
        EXPECT_EQ(t->Control(id)->kind, "iconbutton");
    }
}

TEST(DialogTemplates, BrokenTemplatesAreRefusedWithAReason) {
    struct Case {
        const char* json;
        const char* reasonPart;
    };
    // Each case breaks one rule, and reasonPart is a substring its error must contain: the last
    // one gives id 7 to two controls and expects "twice".
    const Case cases[] = {
        {"not json", "JSON"},
        {R"({"id": 5})", "size"},
        {R"({"id": 5, "width": 10, "height": 10, "controls": [{"id": 1, "kind": "gauge", "rect": [0,0,1,1]}]})",
         "unknown kind"},
        {R"({"id": 5, "width": 10, "height": 10, "controls": [{"id": 1, "kind": "static", "rect": [0,0,1]}]})",
         "bad rect"},
        {R"({"id": 5, "width": 10, "height": 10, "controls": [{"id": 7, "kind": "static", "rect": [0,0,1,1]},
            {"id": 7, "kind": "edit", "rect": [0,0,1,1]}]})",
         "twice"},
    };
    for (const auto& c : cases) {
        platform::DialogTemplate t;
        QString error;
        EXPECT_FALSE(platform::ParseDialogTemplate(c.json, t, error)) << c.json;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.reasonPart))) << error.toStdString();
    }
}

} // namespace
