#include "ZQ_Color.h"

#include <math.h>

#include <QStringList>

#include "ZQ_Strcmp.h"
#include "ZUConfigure.h"
#include "basekit.h"
#include "zuerror.h"

// Brings a hue in degrees into 0..360 the way repeated steps of 360 would
// (values above 360 end in (0, 360], negative ones in [0, 360)), without
// looping a long time on huge values. Each step of 360 is exact in double
// precision, so fmod gives the very same result.
static double wrap_hue(double hue)
{
    if (hue > 360.0) {
        hue = fmod(hue, 360.0);
        if (hue == 0.0) hue = 360.0;
    } else if (hue < 0.0) {
        hue = fmod(hue, 360.0);
        hue = hue < 0.0 ? hue + 360.0 : 0.0;
    }
    return hue;
}

static double clamp_fraction(double v)
{
    if (v > 1.0) return 1.0;
    if (v < 0.0) return 0.0;
    return v;
}

// Reads "h,s,l" or "h,s,l,a"; false when a part holds no finite number.
// A script's part is the whole number it writes ("12abc", "0x1p3" and ""
// are none); a parameter file's part is read up to its first character
// that is no number. A part refused names itself in *bad, and *why says
// why (a ZU_READ code).
static bool parse_hsl(const QStringList &parts, QColor &out, int *bad, int *why)
{
    double v[4] = {0.0, 0.0, 0.0, 1.0};
    for (int i = 0; i < parts.size(); i++) {
        QByteArray bytes = parts[i].toLocal8Bit();
        *bad = i;
        if (ZU_ExactValuesOn()) {
            *why = ZU_ReadFinite(bytes.constData(), &v[i]);
            if (*why != ZU_READ_OK) return false;
            continue;
        }
        char *end = nullptr;
        v[i] = text_to_double(bytes.constData(), &end);
        // Infinite or undefined values have no colour; they would also
        // never leave the hue's wrapping loop.
        *why = end == bytes.constData() ? ZU_READ_NO_NUMBER : ZU_READ_NOT_FINITE;
        if (end == bytes.constData() || !std::isfinite(v[i])) return false;
    }
    *bad = -1;
    float hue = (float)(wrap_hue(v[0]) / 360.0);
    float saturation = (float)clamp_fraction(v[1]);
    float lightness = (float)clamp_fraction(v[2]);
    float alpha = (float)clamp_fraction(v[3]);
    out.setHslF(hue, saturation, lightness, alpha);
    return true;
}

bool ZQ_HslColor(double hue, double saturation, double lightness, QColor &out)
{
    if (!std::isfinite(hue) || !std::isfinite(saturation) || !std::isfinite(lightness)) return false;
    out.setHslF((float)(wrap_hue(hue) / 360.0), (float)clamp_fraction(saturation), (float)clamp_fraction(lightness),
                1.0f);
    return out.isValid();
}

int ZQ_ParseColor(QString text, ZQ_Color &color, const char *key)
{
    if (ZQ_Strcmp(color.spec, text) == 0) return 0;
    ZQ_ClearColor(color);
    if (text.isEmpty()) return 1;

    QStringList parts = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    QColor parsed;
    bool ok;
    int bad = -1, why = ZU_READ_OK;
    if (parts.size() == 3 || parts.size() == 4) {
        ok = parse_hsl(parts, parsed, &bad, &why) && parsed.isValid();
    } else {
        parsed = QColor(text);
        ok = parsed.isValid();
    }
    if (!ok) {
        zu_register_error(0, "ZQ_ParseColor: Cannot parse color '%s'\n",
                          ZU_ShownValue(text.toLocal8Bit().constData()).c_str());
        if (bad >= 0 && ZU_ExactValuesOn()) {
            static const char *const names[] = {"hue", "saturation", "lightness", "alpha"};
            zu_register_error(0, "ZQ_ParseColor: '%s'%s%s: its %s '%s' %s.\n", ZU_ShownValue(text.toLocal8Bit().constData()).c_str(),
                              key != nullptr ? " for " : "", key != nullptr ? key : "", names[bad],
                              ZU_ShownValue(parts[bad].toLocal8Bit().constData()).c_str(), ZU_ReadWhy(why));
        }
        return -1;
    }
    color.color = parsed;
    color.spec = text;
    return 1;
}

void ZQ_ClearColor(ZQ_Color &color)
{
    color.spec.clear();
    color.color = QColor();
}

void ZQ_CopyColor(ZQ_Color &src, ZQ_Color &dst)
{
    if (!src.spec.isEmpty() && !dst.spec.isEmpty() && src.color.isValid() &&
        dst.color.isValid() && src.spec == dst.spec)
        return;
    dst.spec = src.spec;
    dst.color = src.color;
}
