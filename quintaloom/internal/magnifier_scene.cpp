// The magnifier: touching the picture shows a 120 x 120 window, with a half-transparent
// shadow, that enlarges the video three times around the touched point. Audio is object 10,
// video object 20. One line, as the scene parser takes a command.
#include "quintaloom/internal/engine_settings.h"

namespace quint {

std::string_view MagnifierScene() {
  static constexpr char kScene[] =
      "UPDATE SCENEREPLACE BY OrderedGroup { children [ "
      "Sound2D { source AudioClip { url [\"od:10\"] } } "
      "Group { children [ DEF SENSOR TouchSensor { } "
      "Shape { appearance Appearance { texture DEF MOVIE MovieTexture { url [ \"od:20\" ] } } "
      "geometry Bitmap { } } ] } "
      "DEF SWITCH Switch { whichChoice -1 choice [ DEF MAIN Transform2D { children [ "
      "Transform2D { translation 2 -2 children [ Shape { appearance Appearance { material "
      "Material2D { emissiveColor 0 0 0 transparency 0.5 filled TRUE } } "
      "geometry Rectangle { size 120 120 } } ] } "
      "Layer2D { size 120 120 children [ DEF MAGNIFY Transform2D { children [ "
      "Shape { appearance Appearance { texture USE MOVIE } geometry Bitmap { scale 3 3 } } ] } ] } "
      "Shape { appearance Appearance { material Material2D { emissiveColor 0 0 0 } } "
      "geometry Rectangle { size 120 120 } } ] } ] } "
      "DEF SCRIPT Script { eventIn SFBool isActive eventIn SFVec3f translation "
      "field SFNode magSwitch USE SWITCH field SFNode mainTrs USE MAIN "
      "field SFNode magTrs USE MAGNIFY url [ \"javascript: "
      "function isActive(value) { if (value) magSwitch.whichChoice = 0; "
      "else magSwitch.whichChoice = -1; } "
      "function translation(value) { mainTrs.translation = new SFVec2f(value.x, value.y); "
      "magTrs.translation = new SFVec2f(-3 * value.x, -3 * value.y); }\" ] } ] } "
      "ROUTE SENSOR.isActive TO SCRIPT.isActive "
      "ROUTE SENSOR.hitPoint_changed TO SCRIPT.translation";
  return {kScene, sizeof kScene};  // with its terminating zero
}

}  // namespace quint
