// The bench's scene objects. They register themselves in the order of their construction, which is
// the order of the test numbers (index 0 is test 1). Objects of one file are constructed in the order
// of their definitions; across files that order is unspecified, so every scene object lives here.

#include "app/CarScene.h"
#include "app/CrashReconstructionScene.h"
#include "app/CutFacesScene.h"
#include "app/DragScene.h"
#include "app/FaceHitScene.h"
#include "app/IntersectionScene.h"
#include "app/RecomputeScene.h"
#include "app/SpringScene.h"
#include "app/TrainScene.h"

namespace
{

CarScene test1;
SpringScene test2;
FaceHitScene test3;
IntersectionScene test4;
CutFacesScene test5;
RecomputeScene test6;
DragScene test7;
TrainScene test8;
CrashReconstructionScene test9;

} // namespace
