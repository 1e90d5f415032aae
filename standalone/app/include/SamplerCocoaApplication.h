// The application's menus: SamplerCocoaApplication puts the menu bar up and
// binds its commands to the menu target, CorvelleApplication, which carries
// them out on the application.
//
// Main thread only.
#pragma once

#include "Menus.h"

namespace vantor::samplerapp {

class SamplerApplication;

class CorvelleApplication : public MenuTarget {
public:
    void setSamplerApplication(SamplerApplication* app) { _app = app; }

    void showPrefs() override;
    void renderOffline() override;
    void loadFile() override;
    void saveFile() override;
    void saveAsDefault() override;
    void quit() override;
    void about() override;

private:
    SamplerApplication* _app = nullptr;
};

class SamplerCocoaApplication {
public:
    explicit SamplerCocoaApplication(SamplerApplication* application);
    virtual ~SamplerCocoaApplication();

    // Builds the menu model, binds it (installMenus) and keeps it; the main
    // window puts it above its content when it is made.
    void addMenus();
    const MenuModel& menus() const { return _menus; }
    CorvelleApplication* menuTarget() const { return _target; }

private:
    SamplerApplication* _application;
    CorvelleApplication* _target;
    MenuModel _menus;
};

// The menus of the running application, or null (the main window asks).
const MenuModel* applicationMenus();

}  // namespace vantor::samplerapp
