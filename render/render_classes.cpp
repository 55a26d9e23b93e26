/*
 * Registers the render classes with the class registry, each under a string equal to its C++ type
 * name. RegisterRenderClasses is the single entry: it lists scene graph, animation, spawn,
 * geometry, material and video classes itself and leaves the manager and shadow groups to their
 * own functions.
 */
#include "render/render_classes.h"

#include "core/class_registry.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/background_manager.h"
#include "render/geometry.h"
#include "render/graphic.h"
#include "render/material.h"
#include "render/render_managers.h"
#include "render/renderer.h"
#include "render/sector_animation.h"
#include "render/shader_manager.h"
#include "render/shadow.h"
#include "render/sg_hierarchy.h"
#include "render/sg_node.h"
#include "render/spawn_node.h"
#include "render/texture_dictionary.h"
#include "render/video.h"
#include "render/video_manager.h"

// Type and string are written separately, so renaming a class means changing both; otherwise the
// type stays registered under its old name.
void RegisterRenderClasses() {
  RegisterClass<CKGraphic>(1, "CKGraphic");
  RegisterClass<CRenderer>(1, "CRenderer");
  RegisterClass<CTextureDictionary>(1, "CTextureDictionary");
  RegisterClass<CBackgroundManager>(1, "CBackgroundManager");
  RegisterClass<CSGMovable>(1, "CSGMovable");
  RegisterClass<CSectorAnimation>(1, "CSectorAnimation");
  RegisterClass<CAnimationManager>(1, "CAnimationManager");
  RegisterClass<CShaderManager>(1, "CShaderManager");
  RegisterClass<WIN32_CKVideo>(1, "WIN32_CKVideo");
  RegisterClass<CKVideoSegment>(1, "CKVideoSegment");
  RegisterClass<CVideoManager>(1, "CVideoManager");
  // CLightSet, CLightManager and the clone and spawn pool classes come in through this call, which
  // is why they are not listed again in this function.
  RegisterRenderManagerClasses();
  RegisterShadowClasses();
  RegisterClass<CSGLeaf>(1, "CSGLeaf");
  RegisterClass<CSGBranch>(1, "CSGBranch");
  RegisterClass<CSGRootNode>(1, "CSGRootNode");
  RegisterClass<CNode>(1, "CNode");
  RegisterClass<CSGSectorRoot>(1, "CSGSectorRoot");
  RegisterClass<CSGBkgRootNode>(1, "CSGBkgRootNode");
  RegisterClass<CZoneNode>(1, "CZoneNode");
  RegisterClass<CAnimationDictionary>(1, "CAnimationDictionary");
  RegisterClass<CKAnmKeyFrameController>(1, "CKAnmKeyFrameController");
  RegisterClass<CKBlenderController>(1, "CKBlenderController");
  RegisterClass<CAnimatedNode>(1, "CAnimatedNode");
  RegisterClass<CAnimatedClone>(1, "CAnimatedClone");
  RegisterClass<CClone>(1, "CClone");
  RegisterClass<CSpawnNode>(1, "CSpawnNode");
  RegisterClass<CSpawnAnimatedNode>(1, "CSpawnAnimatedNode");
  RegisterClass<CGeometry>(1, "CGeometry");
  RegisterClass<CParticleGeometry>(1, "CParticleGeometry");
  RegisterClass<CSkinGeometry>(1, "CSkinGeometry");
  RegisterClass<CMaterial>(1, "CMaterial");
}
