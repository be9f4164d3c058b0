pragma Singleton
import QtQuick
import Quillfen

// The reduce-motion rule and the conversion of springs given by response and damping fraction
// into SpringAnimation terms. SpringAnimation steps every 16 ms with
// v += spring * diff - damping * v, so stiffness and damping per second scale by 0.016.
QtObject {
    readonly property bool reduceMotion: MotionPreference.reduceMotion

    function springStiffness(response) {
        const w = 2 * Math.PI / response
        return w * w * 0.016
    }
    function springDamping(response, dampingFraction) {
        return 4 * Math.PI * dampingFraction / response * 0.016
    }
}
