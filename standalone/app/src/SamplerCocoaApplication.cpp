/*
 * Carries menu choices to the sampler application and publishes the menu model that the main
 * window builds its menu bar from. The model belongs to the SamplerCocoaApplication object and is
 * only lent out through a file-wide pointer, so addMenus has to run before the window is shown.
 */
#include "SamplerCocoaApplication.h"

#include "SamplerApplication.h"
#include "VNG/Application.h"
#include "VTC/PlatformMessages.h"

namespace vantor::samplerapp {

namespace {
// Null until addMenus has run and again once the owning object is destroyed, so readers must test
// it.
const MenuModel* g_menus = nullptr;
}

const MenuModel* applicationMenus() { return g_menus; }

void CorvelleApplication::showPrefs() {}

void CorvelleApplication::renderOffline() {}

void CorvelleApplication::loadFile() {
    if (_app) _app->onLoadChunk();
}

void CorvelleApplication::saveFile() {
    if (_app) _app->onSaveChunk();
}

void CorvelleApplication::saveAsDefault() {
    if (_app) _app->saveDefaultChunk();
}

void CorvelleApplication::quit() { VNG::terminateApplication(); }

void CorvelleApplication::about() {
    popupModalMessageWindow(nullptr, std::string("About ") + conf().productName,
                            std::string(conf().vendorName) + " " + conf().productName);
}

SamplerCocoaApplication::SamplerCocoaApplication(SamplerApplication* application)
    : _application(application), _target(new CorvelleApplication) {
    _target->setSamplerApplication(application);
}

SamplerCocoaApplication::~SamplerCocoaApplication() {
    // Cleared only if it still points at this object's menus, so another instance's published
    // model survives.
    if (g_menus == &_menus) g_menus = nullptr;
    delete _target;
}

void SamplerCocoaApplication::addMenus() {
    _menus = cocoaMenuModel();
    installMenus(_menus, _target, conf().productName);
    // The standard items act on the application too.
    for (auto& top : _menus)
        for (auto& item : top.submenu)
            if (item.action == MenuAction::Quit || item.action == MenuAction::About) item.target = _target;
    // Published last, when every item already has its target.
    g_menus = &_menus;
}

}  // namespace vantor::samplerapp
