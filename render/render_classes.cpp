#include "render/render_classes.h"

#include "core/class_registry.h"
#include "render/graphic.h"
#include "render/render_managers.h"
#include "render/renderer.h"
#include "render/sector_animation.h"
#include "render/shader_manager.h"
#include "render/sg_branch.h"
#include "render/texture_dictionary.h"

void RegisterRenderClasses() {
  RegisterClass<CKGraphic>(1, "CKGraphic");
  RegisterClass<CRenderer>(1, "CRenderer");
  RegisterClass<CTextureDictionary>(1, "CTextureDictionary");
  RegisterClass<CSGMovable>(1, "CSGMovable");
  RegisterClass<CSectorAnimation>(1, "CSectorAnimation");
  RegisterClass<CAnimationManager>(1, "CAnimationManager");
  RegisterClass<CShaderManager>(1, "CShaderManager");
  RegisterRenderManagerClasses();
}
