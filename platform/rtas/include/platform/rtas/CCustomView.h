#pragma once
// The view tree of a plug-in window. The library owns the tree a process
// hands it from MakeCustomView and deletes it with the process (or when a
// new tree replaces it). Sub-views can be made from a description such as
// "!NoUIView[('NoID')]": '!', a view kind registered with the group, and an
// optional "[('id')]".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtas/CarbonTypes.h"

class CView {
public:
    virtual ~CView() = default;

    const Rect& GetFrame() const { return frame_; }
    void SetFrame(const Rect& frame) { frame_ = frame; }
    // Width and height from the top-left corner.
    void SetSize(int16_t width, int16_t height);

    // Takes the view; answers it.
    CView* AddSubView(std::unique_ptr<CView> view);
    // Makes a view of the described kind at (left, top) with the given size
    // and adds it; null for a description that does not parse or a kind
    // nobody registered.
    CView* AddSubViewFromDescription(const char* description, int16_t left, int16_t top, int16_t width,
                                     int16_t height);
    const std::vector<std::unique_ptr<CView>>& GetSubViews() const { return subViews_; }
    const std::string& GetViewID() const { return viewID_; }

    // Parses a description into its kind and id; false when it does not parse.
    static bool ParseDescription(const char* description, std::string* kind, std::string* id);

private:
    Rect frame_{0, 0, 0, 0};
    std::string viewID_;
    std::vector<std::unique_ptr<CView>> subViews_;
};

// A view the plug-in draws itself and that receives clicks.
class CCustomView : public CView {
public:
    virtual void DrawView(const Rect* area) { (void)area; }
    virtual void ClickView(const EventRecord* event) { (void)event; }
    void SetViewFlag(int32_t flag) { flag_ = flag; }
    int32_t GetViewFlag() const { return flag_; }

private:
    int32_t flag_ = 0;
};

// A plain container view without a resource of its own, sized by the plug-in.
class CNoResourceView : public CView {};

// Depth-first walk over the custom views of a tree.
template <class F>
void ForEachCustomView(CView* view, F&& f) {
    if (!view) return;
    if (auto* c = dynamic_cast<CCustomView*>(view)) f(c);
    for (const auto& sub : view->GetSubViews()) ForEachCustomView(sub.get(), f);
}
