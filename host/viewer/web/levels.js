// The levels the server names, and the class each belongs to.

export class Levels {
  constructor(info) {
    this.levels = [...(info.levels ?? [])].sort((a, b) => b.value - a.value);
    this.classes = [...(info.level_classes ?? [])].sort((a, b) => b.min - a.min);
  }

  classOf(level) {
    for (const levelClass of this.classes) {
      if (level >= levelClass.min) return levelClass.name;
    }
    return 'verbose';
  }

  // Bottom to top in a timeline bar: the worst nearest the axis.
  get stackOrder() {
    return this.classes.map((levelClass) => levelClass.name);
  }
}
