#include "ui/MotionPreference.h"

#include "platform/ReduceMotion.h"

MotionPreference::MotionPreference(QObject *parent) : QObject(parent), m_reduceMotion(ReduceMotion::isOn()) {}

void MotionPreference::setReduceMotion(bool on)
{
    if (m_reduceMotion == on)
        return;
    m_reduceMotion = on;
    emit reduceMotionChanged();
}
