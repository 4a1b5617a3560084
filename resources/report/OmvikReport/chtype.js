// Channel types of the report pages: how a raw sample of a type code becomes
// an integer in the type's fixed-point unit and a text with its unit, and which
// raw value marks a missing reading. The same table as Sorel's channel-type
// classes, so a report shows every value as Sorel does.
(function (root) {
  'use strict';

  function s16(raw) { raw &= 0xFFFF; return raw >= 0x8000 ? raw - 0x10000 : raw; }
  function s32(raw) { return raw | 0; }
  // "%d.%0Nd" of quotient and remainder, "-" first for a negative value.
  function fixed(v, dec) {
    var p = Math.pow(10, dec), neg = v < 0, a = Math.abs(v);
    var q = Math.trunc(a / p), rs = String(a % p);
    while (rs.length < dec) rs = '0' + rs;
    return (neg ? '-' : '') + q + '.' + rs;
  }
  function intPart(v, dec) { return String(Math.floor(v / Math.pow(10, dec))); }
  // 12-bit mantissa, 4-bit exponent.
  function mantExp(raw) { raw &= 0xFFFF; return (raw & 0xFFF) * Math.pow(2, raw >> 12); }
  // Sign, 3-bit exponent, 12-bit mantissa.
  function signExpMant(raw) {
    raw &= 0xFFFF;
    var e = (raw >> 12) & 7, m = raw & 0xFFF;
    return raw & 0x8000 ? -(((~raw & 0xFFF) + 1) << e) : m << e;
  }
  function isEE(raw) { return (raw & 0xFFFF) === 0xEEEE; }
  function never() { return false; }
  function atLeastF000(raw) { return (raw & 0xFFFF) >= 0xF000; }
  function f00x(raw) { raw &= 0xFFFF; return raw >= 0xF000 && raw <= 0xF00F; }

  // Texts placed by the number of digits: [lead, point, cut, unit prefix or
  // unit]; lead 'd' the digits, '000' "0.00", '00' "0.0", '0' "0.", 'p' a
  // point after the first `point` digits. null: the digits, no unit chosen.
  function P(k, cut, u) { return ['p', k, cut || 0, u === undefined ? '' : u]; }
  function L(lead, u) { return [lead, 0, 0, u === undefined ? '' : u]; }
  function C(cut, u) { return ['d', 0, cut, u === undefined ? '' : u]; }
  var PLAIN = ['d', 0, 0, null];
  var DIGITS = {
    illuminance: { rows: [L('00'), L('0'), P(1), P(2, 5), P(3, 5), C(4), P(2, 5, 'k'), P(3, 5, 'k')], typeUnit: true },
    illuminanceCumulative: { rows: [C(0), C(0), C(0), C(0), P(2, 5, 'k'), P(3, 5, 'k'), C(4, 'k'), P(2, 5, 'M')],
                             typeUnit: true },
    uv: { rows: [L('000', 'm'), L('00', 'm'), L('0', 'm'), P(1, 0, 'm'), P(2, 5, 'm'), P(3, 5, 'm'), P(1, 5), P(2, 5)],
          typeUnit: true, cutTo5: true },
    uvCumulative: { rows: [L('000', 'm'), L('00', 'm'), L('0', 'm'), P(1, 0, 'm'), P(2, 5, 'm'), P(3, 5, 'm'),
                           C(4, 'm'), P(2, 5)], typeUnit: true, cutTo5: true },
    current: { rows: [L('00', 'mA'), L('0', 'mA'), P(1, 0, 'mA'), P(2, 0, 'mA'), P(3, 5, 'mA'), P(1, 5, 'A'), PLAIN, PLAIN],
               signed: true },
    voltage: { rows: [L('0', 'mV'), P(1, 0, 'mV'), P(2, 0, 'mV'), P(3, 0, 'mV'), P(1, 5, 'V'), P(2, 5, 'V'), PLAIN, PLAIN],
               signed: true }
  };
  function digitText(rule, unit) {
    return function (value, withUnit) {
      var negative = rule.signed && value < 0;
      var d = String(negative ? -value : value), n = d.length;
      var row = n >= 1 && n <= 8 ? rule.rows[n - 1] : PLAIN, s;
      switch (row[0]) {
        case '000': s = '0.00' + d; break;
        case '00': s = '0.0' + d; break;
        case '0': s = '0.' + d; break;
        case 'p': s = d.substring(0, row[1]) + '.' + d.substring(row[1]); break;
        default: s = d;
      }
      if (row[2] && s.length > row[2]) s = s.substring(0, row[2]);
      if (rule.cutTo5 && s.length >= 5) s = s.substring(0, 5);
      if (negative) s = '-' + s;
      if (withUnit) {
        s += ' ';
        if (row[3]) s += row[3];
        if (rule.typeUnit) s += unit;
      }
      return s;
    };
  }
  function withUnitAfter(textOf, unit) {
    return function (value, withUnit) { return textOf(value) + (withUnit && unit ? ' ' + unit : ''); };
  }
  function fixedText(dec, unit) { return withUnitAfter(function (v) { return fixed(v, dec); }, unit); }
  function plainText(unit) { return withUnitAfter(function (v) { return String(v); }, unit); }

  // The main program's test of a real temperature or humidity reading: the
  // signed raw value within the range of its kind (bounds included). Anything
  // else (a sensor error, a value beyond the sensor's range, no data) is not
  // a reading: the CSV of the same download shows "--" for it.
  function signedWithin(lo, hi) { return function (raw) { var v = s16(raw); return v >= lo && v <= hi; }; }
  var VALID = {
    temperature: signedWithin(-1300, 19000),
    humidity: signedWithin(1000, 2000),
    humidityH: signedWithin(0, 3000)
  };

  // name, no-data test, raw to integer, integer to text (with or without the
  // unit), the integer steps of one display unit (for chart margins), and the
  // test of a real reading (the no-data test alone when none is given).
  function type(name, noData, toInt, intText, scale, valid) {
    var isReading = valid || function (raw) { return !noData(raw); };
    return {
      name: name, noData: noData, toInt: toInt, intText: intText, scale: scale, valid: isReading,
      // The display text of a raw sample: "----" for a missing one.
      text: function (raw, withUnit) { return noData(raw) ? '----' : intText(toInt(raw), withUnit); },
      // The text of a recorded reading: "----" for one that is not a real reading.
      readingText: function (raw, withUnit) { return isReading(raw) ? intText(toInt(raw), withUnit) : '----'; }
    };
  }
  var celsiusInt = function (r) { return s16(r) - 1000; };
  var TYPES = {
    none: type('none', never, function (r) { return r & 0xFFFF; }, function (v) { return String(v); }, 1),
    celsius: type('celsius', isEE, celsiusInt, fixedText(1, '°C'), 10, VALID.temperature),
    // The samples stay Celsius: the same test.
    fahrenheit: type('fahrenheit', isEE, function (r) { return Math.floor((s16(r) - 1000) * 1.8) + 320; },
                     fixedText(1, '°F'), 10, VALID.temperature),
    humidity: type('humidity', isEE, celsiusInt, withUnitAfter(function (v) { return intPart(v, 1); }, '%'), 10,
                   VALID.humidity),
    humidityH: type('humidityH', isEE, celsiusInt, fixedText(1, '%'), 10, VALID.humidityH),
    pressure: type('pressure', isEE, function (r) { return r & 0xFFFF; }, fixedText(1, 'hPa'), 10),
    pressureH: type('pressureH', isEE, function (r) { return (r & 0xFFFF) + 50000; }, fixedText(2, 'hPa'), 100),
    illuminance: type('illuminance', isEE, mantExp, digitText(DIGITS.illuminance, 'lx'), 100),
    uv: type('uv', isEE, mantExp, digitText(DIGITS.uv, 'W/cm2'), 1000),
    illuminanceCumulative: type('illuminanceCumulative', never, mantExp,
                                digitText(DIGITS.illuminanceCumulative, 'lxh'), 1),
    uvCumulative: type('uvCumulative', never, mantExp, digitText(DIGITS.uvCumulative, 'W/cm2h'), 1000000),
    // 32-bit samples; shown as their 32-bit fixed text ("%d") and the unit.
    pulseCumulative: type('pulseCumulative', never, s32, plainText('pulse'), 1),
    pulseUlmora: type('pulseUlmora', function (r) { return (r & 0x8000) !== 0; }, function (r) { return r & 0xFFFF; },
                      plainText('pulse'), 1),
    pulseQuenne: type('pulseQuenne', atLeastF000, function (r) { return r & 0xFFFF; }, plainText('pulse'), 1),
    voltageUlmora: type('voltageUlmora', function (r) { return (r & 0x8000) !== 0; },
                        function (r) { return r & 0x4000 ? -(r & 0x3FFF) : r & 0x3FFF; },
                        function (v, withUnit) { return String(v) + (withUnit ? ' mV' : ''); }, 1000),
    voltage100uV: type('voltage100uV', f00x, signExpMant, digitText(DIGITS.voltage, 'mV'), 10),
    current10uA: type('current10uA', f00x, signExpMant, digitText(DIGITS.current, 'mA'), 100),
    co2: type('co2', f00x, signExpMant,
              function (v, withUnit) { return (v < 0 ? '-' : '') + Math.abs(v) + (withUnit ? ' ppm' : ''); }, 1),
    jorva: type('jorva', atLeastF000, function (r) { return r & 0xFFFF; }, function (v) { return String(v); }, 1),
    lx100uDb: type('lx100uDb', f00x, signExpMant, fixedText(1, 'dB'), 10)
  };
  var CODES = {
    13: 'celsius', 269: 'celsius', 14: 'fahrenheit', 208: 'humidity', 464: 'humidity', 209: 'humidityH',
    465: 'humidityH', 65: 'pressure', 67: 'pressureH', 73: 'illuminance', 85: 'uv', 329: 'illuminanceCumulative',
    341: 'uvCumulative', 333: 'pulseCumulative', 334: 'pulseCumulative', 589: 'pulseCumulative',
    590: 'pulseCumulative', 352: 'pulseUlmora', 77: 'pulseQuenne', 78: 'pulseQuenne', 384: 'voltageUlmora',
    146: 'voltage100uV', 129: 'current10uA', 66: 'co2', 1001: 'jorva', 1002: 'jorva', 1003: 'jorva',
    154: 'lx100uDb'
  };

  // The type of a code; a Celsius channel shows Fahrenheit when the job's
  // "celsius" is false (the samples stay Celsius).
  function fromCode(code, celsius) {
    var name = CODES[code] || 'none';
    if (name === 'celsius' && celsius === false) name = 'fahrenheit';
    return TYPES[name];
  }

  root.reportChTypes = { fromCode: fromCode };
})(this);
