/*
 * Makes the 2D interface classes known to the class registry in one pass, one template call per
 * type, and ends by handing over to RegisterFlashClasses for the flash ones.
 */
#include "ui2d/ui2d_classes.h"

#include "core/objects/class_registry.h"
#include "ui2d/flash_elements.h"
#include "ui2d/list_2d.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"
#include "ui2d/scene_2d.h"
#include "ui2d/text_2d.h"

void RegisterUi2dClasses() {
  // The name string is passed separately from the type, so renaming a class leaves its string
  // unchanged.
  RegisterClass<CBillboard2d>(1, "CBillboard2d");
  RegisterClass<CBillboardButton2d>(1, "CBillboardButton2d");
  RegisterClass<CText2d>(1, "CText2d");
  RegisterClass<CColorTextButton2d>(1, "CColorTextButton2d");
  RegisterClass<CScene2d>(1, "CScene2d");
  RegisterClass<CContainer2d>(1, "CContainer2d");
  RegisterClass<CBillboardList2d>(1, "CBillboardList2d");
  RegisterClass<CManager2d>(1, "CManager2d");
  RegisterClass<CMenuManager>(1, "CMenuManager");
  RegisterFlashClasses();
}
