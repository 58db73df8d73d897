// The MPEG-4 encoder's component library: one class, its type library and its AppID.
#include <iterator>

#include "com/activation.h"
#include "com/server.h"
#include "gui/resources.h"
#include "quintaloom/class_ids.h"
#include "quintaloom/quintaloom.h"

namespace {

// The first ProgID carries the version, the second is the version-independent one. "Both" is the
// COM threading model that lets an object be created in either kind of apartment, so its methods
// must expect calls from several threads.
const Kr4ComClass kClasses[] = {
    {&CLSID_Quintaloom, Kr4CreateComObject<Quintaloom>, "Quintaloom Class",
     "QuintaloomProject.Quintaloom.1", "QuintaloomProject.Quintaloom", "Both", &LIBID_QuintaloomLib,
     true},
};

const Kr4ComTypeLibrary kTypeLibrary = {&LIBID_QuintaloomLib, 1, 0, "Quintaloom 1.0 Type Library"};
const Kr4StringResource kProjectName(100, "Quintaloom Component");

}  // namespace

const Kr4ComServerTable kr4ComServer = {kClasses, std::size(kClasses), nullptr, nullptr,
                                        &kTypeLibrary};
