// File helpers of the middleware live here.
