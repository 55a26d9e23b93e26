#include "render/render_classes.h"

#include "core/class_registry.h"
#include "render/graphic.h"
#include "render/renderer.h"
#include "render/sg_branch.h"
#include "render/texture_dictionary.h"

void RegisterRenderClasses() {
  RegisterClass<CKGraphic>(1, "CKGraphic");
  RegisterClass<CRenderer>(1, "CRenderer");
  RegisterClass<CTextureDictionary>(1, "CTextureDictionary");
  RegisterClass<CSGMovable>(1, "CSGMovable");
}
