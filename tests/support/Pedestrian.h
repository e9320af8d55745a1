#pragma once

#include <string>

/// The text of a definition file for a standing pedestrian of 15 parts and 75.6 kg, feet on z = 0 and
/// facing +x: pelvis, torso, head, and left and right upper arms, forearms, hands, thighs, shins and
/// feet. The waist and the shoulders are ball joints; neck, wrists and hips are two-axis joints;
/// elbows, knees and ankles are hinges about y. Every joint has limits where its kind allows them,
/// and every jointed pair of parts is kept from touching.
std::string PedestrianDefinition();
