// SKF entry points.
