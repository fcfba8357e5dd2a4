#pragma once
// The motion-controller library.

#include <cstdint>

// Prepares the camera for the motion controller.
int32_t cellGemPrepareCamera(uint32_t max_exposure, float image_quality);
// Forces the colour of controller `num`'s sphere.
int32_t cellGemForceRGB(uint32_t num, float red, float green, float blue);
