#pragma once

// Conversions between 8-bit RGB and three cylindrical colour models. Stateless;
// callable from any thread. The HSV pair serves the HSV blend modes; the results
// are bit-exact to the single-precision formulas (with the named double steps).

// hue in degrees, 0 <= hue < 360; saturation and value 0..1.
void RgbToHsv(int red, int green, int blue, float& hue, float& saturation, float& value);
// A hue below 0 or at least 360 (or not a number) leaves the outputs unchanged.
void HsvToRgb(unsigned char& red, unsigned char& green, unsigned char& blue, float hue, float saturation,
              float value);

// hue in degrees; saturation and lightness 0..1.
void RgbToHsl(int red, int green, int blue, float& hue, float& saturation, float& lightness);
void HslToRgb(unsigned char& red, unsigned char& green, unsigned char& blue, float hue, float saturation,
              float lightness);

// Hue 0 <= hue < 1, chroma 0..1, luma 0..1 (luma weights 0.298839, 0.586811, 0.11435).
void RgbToHcy(int red, int green, int blue, float& hue, float& chroma, float& luma);
void HcyToRgb(unsigned char& red, unsigned char& green, unsigned char& blue, float hue, float chroma,
              float luma);
