#version 440
// Translucent material: the blurred backdrop under the item, a faint tint, and a 1-pixel inner
// edge, clipped to a rounded rectangle with continuous (superellipse) corners.
layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;
layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec4 sourceRect; // the item's rectangle in the backdrop, normalised (x, y, w, h)
    vec2 itemSize;   // logical pixels
    float radius;
    float edgeWidth;
    vec4 tint;       // premultiplied
    vec4 edge;       // premultiplied
};
layout(binding = 1) uniform sampler2D backdrop;

float shapeDistance(vec2 p, vec2 halfSize, float r)
{
    float shortHalf = min(halfSize.x, halfSize.y);
    if (r >= shortHalf - 0.01) {
        // A radius of half the short side or more is a capsule (a circle when square): round ends.
        vec2 c = abs(p) - (halfSize - vec2(shortHalf));
        return length(max(c, vec2(0.0))) + min(max(c.x, c.y), 0.0) - shortHalf;
    }
    // A continuous corner starts earlier than a circular one and eases into the straight edge;
    // a superellipse of exponent 2.6 over a 1.25× radius approximates it.
    float rr = min(r * 1.25, min(halfSize.x, halfSize.y));
    vec2 q = abs(p) - (halfSize - vec2(rr));
    vec2 m = max(q, vec2(0.0));
    const float n = 2.6;
    float corner = pow(pow(m.x, n) + pow(m.y, n), 1.0 / n);
    return corner + min(max(q.x, q.y), 0.0) - rr;
}

void main()
{
    vec2 p = (qt_TexCoord0 - 0.5) * itemSize;
    float d = shapeDistance(p, itemSize * 0.5, radius);
    float inside = clamp(0.5 - d, 0.0, 1.0);
    float ring = inside * (1.0 - clamp(-d - edgeWidth + 0.5, 0.0, 1.0));
    vec4 under = texture(backdrop, sourceRect.xy + qt_TexCoord0 * sourceRect.zw);
    vec4 c = under * (1.0 - tint.a) + tint;
    c = c * (1.0 - edge.a * ring) + edge * ring;
    fragColor = c * inside * qt_Opacity;
}
