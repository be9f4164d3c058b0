#version 440
// One pass of a separable 9-tap Gaussian blur; run twice (across, then down).
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 texelStep;
};
layout(binding = 1) uniform sampler2D source;

void main()
{
    const float w0 = 0.2270270270;
    const float w1 = 0.1945945946;
    const float w2 = 0.1216216216;
    const float w3 = 0.0540540541;
    const float w4 = 0.0162162162;
    vec4 c = texture(source, qt_TexCoord0) * w0;
    c += (texture(source, qt_TexCoord0 + texelStep) + texture(source, qt_TexCoord0 - texelStep)) * w1;
    c += (texture(source, qt_TexCoord0 + 2.0 * texelStep) + texture(source, qt_TexCoord0 - 2.0 * texelStep)) * w2;
    c += (texture(source, qt_TexCoord0 + 3.0 * texelStep) + texture(source, qt_TexCoord0 - 3.0 * texelStep)) * w3;
    c += (texture(source, qt_TexCoord0 + 4.0 * texelStep) + texture(source, qt_TexCoord0 - 4.0 * texelStep)) * w4;
    fragColor = c * qt_Opacity;
}
