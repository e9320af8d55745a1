/*
 * Supplies the pedestrian as one constant text: first the bodies, then the joints that link them
 * into a tree, then the pairs exempt from contact. Joints and contact pairs name bodies by their
 * place in the list, counted from 0, so inserting or reordering a body means renumbering the lines
 * that refer to it. The 15 bodies are held together by 14 joints, and the same 14 pairs appear
 * under *nocontact.
 */
#include "support/Pedestrian.h"

// Positions of bodies and joints share one frame, with the left side at positive y, so moving a
// part means moving its joints too. For example, the left thigh ends at 0.65 - 0.20 = 0.45 and the
// shin begins at 0.25 + 0.19 = 0.44, with the knee at 0.445 between them. The feet reach down to
// 0.03 - 0.03 = 0, and the head up to 1.62 + 0.11 = 1.73, the height given in the first line of
// the text.
std::string PedestrianDefinition()
{
    // Half sizes a (front), b (side), c (up) in metres; angles in degrees.
    return R"(# pedestrian, 1.73 m
*body { *mass 12   *size 0.10 0.16 0.09 3    *pos 0 0 0.95 }      # 0 pelvis
*body { *mass 25   *size 0.11 0.17 0.21 3    *pos 0 0 1.27 }      # 1 torso
*body { *mass 5    *size 0.10 0.08 0.11 2    *pos 0 0 1.62 }      # 2 head
*body { *mass 2.2  *size 0.05 0.05 0.14 2.5  *pos 0 0.23 1.30 }   # 3 left upper arm
*body { *mass 1.4  *size 0.04 0.04 0.12 2.5  *pos 0 0.23 1.02 }   # 4 left forearm
*body { *mass 0.5  *size 0.03 0.02 0.07 2.5  *pos 0 0.23 0.825 }  # 5 left hand
*body { *mass 2.2  *size 0.05 0.05 0.14 2.5  *pos 0 -0.23 1.30 }  # 6 right upper arm
*body { *mass 1.4  *size 0.04 0.04 0.12 2.5  *pos 0 -0.23 1.02 }  # 7 right forearm
*body { *mass 0.5  *size 0.03 0.02 0.07 2.5  *pos 0 -0.23 0.825 } # 8 right hand
*body { *mass 8    *size 0.07 0.07 0.20 2.5  *pos 0 0.09 0.65 }   # 9 left thigh
*body { *mass 3.5  *size 0.055 0.055 0.19 2.5 *pos 0 0.09 0.25 }  # 10 left shin
*body { *mass 1.2  *size 0.12 0.045 0.03 3   *pos 0.07 0.09 0.03 } # 11 left foot
*body { *mass 8    *size 0.07 0.07 0.20 2.5  *pos 0 -0.09 0.65 }  # 12 right thigh
*body { *mass 3.5  *size 0.055 0.055 0.19 2.5 *pos 0 -0.09 0.25 } # 13 right shin
*body { *mass 1.2  *size 0.12 0.045 0.03 3   *pos 0.07 -0.09 0.03 } # 14 right foot

*joint { *type 1 *body0 0 *body1 1 *pos 0 0 1.05 }                 # waist
*joint { *type 2 *body0 1 *body1 2 *pos 0 0 1.50 *axis0 0 1 0 *axis1 1 0 0 *limit0 -10 10 *limit1 -20 20 }  # neck
*joint { *type 1 *body0 1 *body1 3 *pos 0 0.21 1.44 }              # left shoulder
*joint { *type 3 *body0 3 *body1 4 *pos 0 0.23 1.15 *axis0 0 1 0 *limit0 -2 140 }    # left elbow
*joint { *type 2 *body0 4 *body1 5 *pos 0 0.23 0.895 *axis0 0 1 0 *axis1 1 0 0 *limit0 -60 60 *limit1 -30 30 }
*joint { *type 1 *body0 1 *body1 6 *pos 0 -0.21 1.44 }             # right shoulder
*joint { *type 3 *body0 6 *body1 7 *pos 0 -0.23 1.15 *axis0 0 1 0 *limit0 -2 140 }   # right elbow
*joint { *type 2 *body0 7 *body1 8 *pos 0 -0.23 0.895 *axis0 0 1 0 *axis1 1 0 0 *limit0 -60 60 *limit1 -30 30 }
*joint { *type 2 *body0 0 *body1 9 *pos 0 0.09 0.86 *axis0 0 1 0 *axis1 1 0 0 *limit0 -60 60 *limit1 -25 25 }   # left hip
*joint { *type 3 *body0 9 *body1 10 *pos 0 0.09 0.445 *axis0 0 1 0 *limit0 -2 140 }  # left knee
*joint { *type 3 *body0 10 *body1 11 *pos 0 0.09 0.06 *axis0 0 1 0 *limit0 -25 25 }  # left ankle
*joint { *type 2 *body0 0 *body1 12 *pos 0 -0.09 0.86 *axis0 0 1 0 *axis1 1 0 0 *limit0 -60 60 *limit1 -25 25 } # right hip
*joint { *type 3 *body0 12 *body1 13 *pos 0 -0.09 0.445 *axis0 0 1 0 *limit0 -2 140 } # right knee
*joint { *type 3 *body0 13 *body1 14 *pos 0 -0.09 0.06 *axis0 0 1 0 *limit0 -25 25 } # right ankle

*nocontact 0 1
*nocontact 1 2
*nocontact 1 3
*nocontact 3 4
*nocontact 4 5
*nocontact 1 6
*nocontact 6 7
*nocontact 7 8
*nocontact 0 9
*nocontact 9 10
*nocontact 10 11
*nocontact 0 12
*nocontact 12 13
*nocontact 13 14
)";
}
