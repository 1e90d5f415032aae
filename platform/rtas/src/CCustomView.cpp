/*
 * Builds a tree of views in which each parent owns its subviews. A text description is parsed into
 * a kind and an id, the current process group makes a view of that kind, and the new view gets its
 * frame and id before its parent takes it over.
 */
#include "platform/rtas/CCustomView.h"

#include <cctype>

#include "platform/rtas/CProcessGroup.h"

void CView::SetSize(int16_t width, int16_t height) {
    frame_.bottom = static_cast<int16_t>(frame_.top + height);
    frame_.right = static_cast<int16_t>(frame_.left + width);
}

CView* CView::AddSubView(std::unique_ptr<CView> view) {
    if (!view) return nullptr;
    subViews_.push_back(std::move(view));
    return subViews_.back().get();
}

// Accepts "!kind" or "!kind[('id')]", so "!Knob[('vol')]" gives Knob and vol, and "!Knob" gives an
// empty id. The outputs are written only on success.
bool CView::ParseDescription(const char* description, std::string* kind, std::string* id) {
    if (!description || description[0] != '!') return false;
    const char* p = description + 1;
    std::string k;
    while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') k += *p++;
    if (k.empty()) return false;
    std::string i;
    if (*p == '[') {
        // "[('id')]"
        if (p[1] != '(' || p[2] != '\'') return false;
        p += 3;
        while (*p && *p != '\'') i += *p++;
        if (p[0] != '\'' || p[1] != ')' || p[2] != ']') return false;
        p += 3;
    }
    if (*p != '\0') return false;
    *kind = k;
    *id = i;
    return true;
}

CView* CView::AddSubViewFromDescription(const char* description, int16_t left, int16_t top, int16_t width,
                                        int16_t height) {
    std::string kind, id;
    if (!ParseDescription(description, &kind, &id)) return nullptr;
    const CProcessGroup* group = CProcessGroup::Current();
    if (!group) return nullptr;
    std::unique_ptr<CView> view(group->MakeView(kind));
    if (!view) return nullptr;
    // The frame starts empty at its corner because SetSize measures from top and left: top 10 and
    // height 30 give bottom 40.
    view->frame_ = Rect{top, left, top, left};
    view->SetSize(width, height);
    view->viewID_ = id;
    return AddSubView(std::move(view));
}
