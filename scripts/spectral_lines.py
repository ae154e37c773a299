"""Measures of tones made of known lines, shared by the synthesizer's checks (numpy, scipy)."""
import numpy as np
from scipy.signal import get_window


def fit_lines(x, freqs, rate):
    """The amplitude of each line in `freqs` (Hz), fitted to `x` by least squares."""
    t = np.arange(x.size) / rate
    basis = np.concatenate([np.cos(2 * np.pi * np.outer(t, freqs)),
                            np.sin(2 * np.pi * np.outer(t, freqs))], axis=1)
    c, *_ = np.linalg.lstsq(basis, x, rcond=None)
    return np.hypot(c[:freqs.size], c[freqs.size:])


def off_line_db(x, lines, rate, width):
    """Energy below 20 kHz farther than `width` Hz from every line, against the energy near them,
    under a Blackman-Harris window."""
    window = get_window("blackmanharris", x.size, fftbins=True)
    power = np.abs(np.fft.rfft(x * window)) ** 2
    f = np.arange(power.size) * rate / x.size
    near = np.zeros(power.size, dtype=bool)
    for line in lines:
        near |= np.abs(f - line) <= width
    band = (f >= 20.0) & (f < 20000.0)
    return 10.0 * np.log10(np.sum(power[band & ~near]) / np.sum(power[band & near]))
